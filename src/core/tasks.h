// TaskGroup: the owner of background work, so shutdown can wait for every
// task it started (tasks end early when their contexts are cancelled). Every
// task starts at once on a thread of the group: an idle worker when there is
// one, a new worker otherwise, so the number of tasks running together is
// never limited here. Workers that finish park for the next task; at most
// `maxIdle` stay parked, the rest end. Safe for concurrent use; spawn may be
// called from inside a task.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "core/mutex.h"

namespace pelora {

class TaskGroup {
 public:
  explicit TaskGroup(size_t maxIdle = 16) : maxIdle_(maxIdle) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Closes the group, waits for every task and ends every worker.
  ~TaskGroup();

  // Runs `fn` at once on a worker of the group; once the group is closed,
  // drops it and answers false.
  bool spawn(std::function<void()> fn) EXCLUDES(mu_);
  // Refuses every later spawn (shutdown: nothing new may start).
  void close() EXCLUDES(mu_);
  // Waits until every task spawned so far (and any they spawn) has ended.
  void wait() EXCLUDES(mu_);
  // Tasks started and not yet ended.
  size_t running() EXCLUDES(mu_);
  // Worker threads alive, parked ones included.
  size_t workers() EXCLUDES(mu_);

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;  // guarded by the group's mu_
  };
  void work(const std::shared_ptr<Worker>& self) EXCLUDES(mu_);
  void reapEnded() REQUIRES(mu_);

  const size_t maxIdle_;
  Mutex mu_;
  CondVar taskWaiting_;  // a task was queued, or the group closed
  CondVar allDone_;      // `running_` reached zero
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::list<std::shared_ptr<Worker>> workers_ GUARDED_BY(mu_);
  size_t idle_ GUARDED_BY(mu_) = 0;      // workers parked, waiting for a task
  size_t handoffs_ GUARDED_BY(mu_) = 0;  // tasks handed to parked workers not yet awake
  size_t running_ GUARDED_BY(mu_) = 0;   // tasks queued or running
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace pelora
