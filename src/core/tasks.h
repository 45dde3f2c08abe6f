// TaskGroup: the owner of background work, so shutdown can wait for every
// task it started (tasks end early when their contexts are cancelled). Every
// task starts at once on a thread of the group: an idle worker when there is
// one, a new worker otherwise, so the number of tasks running together is
// never limited here. Workers that finish park for the next task; at most
// `maxIdle` stay parked, the rest end. A task that cannot get a thread (the
// system refuses one) is dropped and its spawn answers false: nothing throws.
// Safe for concurrent use; spawn may be called from inside a task.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "core/error.h"
#include "core/mutex.h"

namespace pelora {

// Starts a thread running `body`, or answers why none could be started.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;

// The system's threads: a refusal (std::system_error) comes back as a value.
Result<std::thread> startSystemThread(std::function<void()> body);

class TaskGroup {
 public:
  explicit TaskGroup(size_t maxIdle = 16, ThreadStarter startThread = startSystemThread)
      : maxIdle_(maxIdle), startThread_(std::move(startThread)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Closes the group, waits for every task and ends every worker.
  ~TaskGroup();

  // Runs `fn` at once on a worker of the group. Answers false, dropping
  // `fn` unrun, once the group is closed or when no thread can be started
  // for it.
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
  const ThreadStarter startThread_;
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

// Runs `work` on the calling thread and at once on up to `helpers` tasks of
// `group`, and returns when every copy has returned (it waits for all of
// `group`'s tasks, so the group should be the call's own). `work` must take
// items until none is left: a helper that cannot be started is simply
// missing, and the calling thread does its share.
void runWithHelpers(TaskGroup& group, size_t helpers, const std::function<void()>& work);

}  // namespace pelora
