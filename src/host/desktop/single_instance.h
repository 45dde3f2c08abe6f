// One running program per user: the first launch holds a lock file in the
// user's private folder (core/private_folder.h) and listens on a socket
// beside it; a later launch finds the lock held, asks the holder over that
// socket to show its window and ends. No other user can enter the folder,
// so no other user can take the lock or answer in the holder's place.
// claim() runs once at start. The listener runs on a thread of its own, so
// a busy window never holds up a later launch, and a silent peer is cut off
// after a short wait without touching the window's thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace pelora::host::desktop {

inline constexpr char kInstanceLockFile[] = "instance.lock";
inline constexpr char kInstanceSocketFile[] = "instance.sock";

class SingleInstance {
 public:
  enum class Role {
    first,       // this process holds the lock
    second,      // another one does and was asked to show its window
    unanswered,  // another one holds the lock but did not answer: do not start a second one
    alone,       // there is no private folder to hold the lock in: run without it
  };

  // Takes the lock in `folder` (empty: the private folder), or asks its
  // holder to show its window, waiting at most `answerWait` for the answer.
  static SingleInstance claim(const std::string& folder = {},
                              std::chrono::milliseconds answerWait = std::chrono::seconds(10));

  // Only before listen().
  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  // Stops the listener and lets the lock go.
  ~SingleInstance();

  Role role() const { return role_; }
  // Why the role is unanswered or alone, in words for the user.
  const std::string& problem() const { return problem_; }

  // The first process: calls `show` for every later launch of the same user,
  // on the listener's thread (so `show` must not wait for the window), until
  // stop(). A launch that has not asked within `requestWait` is cut off.
  void listen(std::function<void()> show, std::chrono::milliseconds requestWait = std::chrono::milliseconds(500));
  // Ends the listener and waits for it; after it `show` is not called any
  // more. Idempotent.
  void stop();

 private:
  SingleInstance(Role role, std::string problem) : role_(role), problem_(std::move(problem)) {}
  void serve();

  Role role_;
  std::string problem_;
  int lockFd_ = -1;            // held with an exclusive flock by the first process
  int listenFd_ = -1;          // the first process's socket
  int wakeFds_[2] = {-1, -1};  // a pipe that ends the listener
  std::function<void()> show_;
  std::chrono::milliseconds requestWait_{0};
  std::thread listener_;
};

}  // namespace pelora::host::desktop
