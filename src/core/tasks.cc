#include "core/tasks.h"

namespace pelora {

void TaskGroup::reapFinished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();  // returns at once: the task has done its work
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TaskGroup::spawn(std::function<void()> fn) {
  MutexLock lock(mu_);
  if (closed_) return false;
  reapFinished();
  auto task = std::make_shared<Task>();
  // The thread keeps its own reference, so wait() may drop the list's one.
  task->thread = std::thread([this, task, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;
    MutexLock done(mu_);
    task->finished = true;
  });
  tasks_.push_back(std::move(task));
  return true;
}

void TaskGroup::close() {
  MutexLock lock(mu_);
  closed_ = true;
}

void TaskGroup::wait() {
  for (;;) {
    std::thread thread;
    {
      MutexLock lock(mu_);
      reapFinished();
      if (tasks_.empty()) return;
      thread = std::move(tasks_.front()->thread);
      tasks_.pop_front();
    }
    thread.join();
  }
}

size_t TaskGroup::running() {
  MutexLock lock(mu_);
  size_t n = 0;
  for (const auto& task : tasks_) n += task->finished ? 0 : 1;
  return n;
}

}  // namespace pelora
