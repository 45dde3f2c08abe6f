// TaskGroup: the owner of background threads, so shutdown can wait for every
// task it started (tasks end early when their contexts are cancelled). Safe
// for concurrent use; spawn may be called from inside a task.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "core/mutex.h"

namespace pelora {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for every task.
  ~TaskGroup() { wait(); }

  // Runs `fn` on a thread of its own; once the group is closed, drops it
  // and answers false.
  bool spawn(std::function<void()> fn) EXCLUDES(mu_);
  // Refuses every later spawn (shutdown: nothing new may start).
  void close() EXCLUDES(mu_);
  // Waits until every task spawned so far (and any they spawn) has ended.
  void wait() EXCLUDES(mu_);
  // Tasks still running.
  size_t running() EXCLUDES(mu_);

 private:
  struct Task {
    std::thread thread;
    bool finished = false;  // guarded by the group's mu_
  };
  void reapFinished() REQUIRES(mu_);

  Mutex mu_;
  std::list<std::shared_ptr<Task>> tasks_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace pelora
