// The GTK main loop and the one way onto it: every GTK and WebKit call of the
// desktop host runs on the thread that built the loop, and other threads
// hand work to it with post(), which never waits. Work still queued when the
// loop object is gone is dropped. post() and quit() are safe from any
// thread; run() is called once, on the loop's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <glib.h>

namespace pelora::host::desktop {

class MainLoop {
 public:
  // Binds the loop to the calling thread.
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  bool onLoopThread() const { return std::this_thread::get_id() == thread_; }

  // Runs `fn` on the loop's thread: at once when called there, otherwise from
  // the loop as soon as it is idle.
  void post(std::function<void()> fn);

  // Runs until quit(); returns at once when quit() came first.
  void run();
  void quit();

 private:
  const std::thread::id thread_;
  const std::shared_ptr<std::atomic<bool>> alive_;
  GMainLoop* loop_;
  std::atomic<bool> quitRequested_{false};
};

}  // namespace pelora::host::desktop
