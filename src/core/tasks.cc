#include "core/tasks.h"

#include <system_error>

namespace pelora {

Result<std::thread> startSystemThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start a thread: ") + e.what());
  }
}

void runWithHelpers(TaskGroup& group, size_t helpers, const std::function<void()>& work) {
  for (size_t i = 0; i < helpers; ++i) {
    if (!group.spawn(work)) break;
  }
  work();
  group.wait();
}

// Every queued task has exactly one worker on its way to it: a new worker
// started for it, or a parked worker handed it (`handoffs_`). So a task never
// waits for another task to end.

TaskGroup::~TaskGroup() {
  close();
  wait();
  std::list<std::shared_ptr<Worker>> workers;
  {
    MutexLock lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w->thread.join();
}

void TaskGroup::reapEnded() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->ended) {
      (*it)->thread.join();  // returns at once: the worker has left its loop
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskGroup::spawn(std::function<void()> fn) {
  MutexLock lock(mu_);
  if (closed_) return false;
  reapEnded();
  queue_.push_back(std::move(fn));
  ++running_;
  if (idle_ > 0) {
    --idle_;
    ++handoffs_;
    taskWaiting_.notifyOne();
    return true;
  }
  auto worker = std::make_shared<Worker>();
  // The thread keeps its own reference, so the destructor may drop the list's.
  auto started = startThread_([this, worker] { work(worker); });
  if (!started) {
    // No worker is on its way to the task just queued: take it back. It is
    // still the last one, since workers take tasks only under the lock.
    queue_.pop_back();
    if (--running_ == 0) allDone_.notifyAll();
    return false;
  }
  worker->thread = std::move(*started);
  workers_.push_back(std::move(worker));
  return true;
}

void TaskGroup::work(const std::shared_ptr<Worker>& self) {
  mu_.lock();
  for (;;) {
    std::function<void()> fn = std::move(queue_.front());
    queue_.pop_front();
    mu_.unlock();
    fn();
    fn = nullptr;  // what the task held goes before it counts as ended
    mu_.lock();
    if (--running_ == 0) allDone_.notifyAll();
    if (closed_ || idle_ >= maxIdle_) break;
    ++idle_;
    taskWaiting_.wait(mu_, [this]() REQUIRES(mu_) { return handoffs_ > 0 || closed_; });
    if (handoffs_ == 0) {  // closed while parked
      --idle_;
      break;
    }
    --handoffs_;  // the spawner has taken this worker off the idle count
  }
  self->ended = true;
  mu_.unlock();
}

void TaskGroup::close() {
  MutexLock lock(mu_);
  closed_ = true;
  taskWaiting_.notifyAll();
}

void TaskGroup::wait() {
  MutexLock lock(mu_);
  allDone_.wait(mu_, [this]() REQUIRES(mu_) { return running_ == 0; });
}

size_t TaskGroup::running() {
  MutexLock lock(mu_);
  return running_;
}

size_t TaskGroup::workers() {
  MutexLock lock(mu_);
  reapEnded();
  return workers_.size();
}

}  // namespace pelora
