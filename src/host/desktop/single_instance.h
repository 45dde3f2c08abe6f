// One running program per user: the first launch holds an abstract-namespace
// Unix socket named from "PeloraNewsAppMutex" and the user id; a later launch
// connects to it, asks the first to show its window and ends. Requests from
// another user are ignored. claim() runs once at start; the listener's
// callback runs on the GTK thread from the default main context.
#pragma once

#include <functional>
#include <string>

namespace pelora::host::desktop {

inline constexpr char kInstanceLock[] = "PeloraNewsAppMutex";

class SingleInstance {
 public:
  enum class Role {
    first,   // this process holds the lock
    second,  // another one does and was asked to show its window
    alone,   // the lock could not be taken (another user's socket?): run without it
  };

  // Takes the lock named `name` for the current user, or asks its holder to
  // show its window.
  static SingleInstance claim(const std::string& name = kInstanceLock);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }

  // The first process: calls `show` for every later launch, from the default
  // main context, until this object goes away.
  void listen(std::function<void()> show);

 private:
  SingleInstance(Role role, int fd) : role_(role), fd_(fd) {}

  Role role_;
  int fd_;  // the listening socket of the first process; -1 otherwise
  unsigned source_ = 0;
  std::function<void()>* show_ = nullptr;
};

// The socket's abstract name for `name` and the current user.
std::string instanceSocketName(const std::string& name);

}  // namespace pelora::host::desktop
