#include "core/context.h"

#include <map>
#include <mutex>
#include <vector>

namespace pelora {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Context::SteadyTime> deadline;  // earliest of own and ancestors'
  std::shared_ptr<ContextState> parent;
  Context::Subscription parentSubscription;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;

  bool cancelledChain() {
    for (ContextState* s = this; s != nullptr; s = s->parent.get()) {
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->cancelled) return true;
    }
    return false;
  }

  void cancel() {
    std::map<uint64_t, std::function<void()>> fns;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (cancelled) return;
      cancelled = true;
      fns.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : fns) fn();
  }
};

Context::Context() : state_(std::make_shared<ContextState>()) {}

Context::Subscription::~Subscription() {
  if (auto s = state_.lock()) {
    std::lock_guard<std::mutex> lock(s->mu);
    s->callbacks.erase(id_);
  }
}

Context Context::withCancel() const {
  auto child = std::make_shared<ContextState>();
  child->parent = state_;
  child->deadline = deadline();
  std::weak_ptr<ContextState> weak = child;
  child->parentSubscription = onCancel([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  return Context(child);
}

Context Context::withTimeout(Duration timeout) const {
  return withDeadline(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
}

Context Context::withDeadline(SteadyTime when) const {
  Context child = withCancel();
  if (!child.state_->deadline || when < *child.state_->deadline) child.state_->deadline = when;
  return child;
}

void Context::cancel() const {
  state_->cancel();
}

bool Context::done() const {
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) return true;
  return state_->cancelledChain();
}

std::string Context::err() const {
  if (state_->cancelledChain()) return "context canceled";
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) return "context deadline exceeded";
  return "";
}

std::optional<Context::SteadyTime> Context::deadline() const {
  return state_->deadline;
}

bool Context::waitFor(Duration d) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  std::unique_lock<std::mutex> lock(state_->mu);
  while (!state_->cancelled) {
    if (state_->cv.wait_until(lock, until) == std::cv_status::timeout) break;
  }
  lock.unlock();
  return done();
}

void Context::wait() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  while (!state_->cancelled) {
    if (state_->deadline) {
      if (state_->cv.wait_until(lock, *state_->deadline) == std::cv_status::timeout) return;
    } else {
      state_->cv.wait(lock);
    }
  }
}

Context::Subscription Context::onCancel(std::function<void()> fn) const {
  Subscription sub;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->cancelled) {
      sub.state_ = state_;
      sub.id_ = state_->nextId++;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  fn();
  return sub;
}

}  // namespace pelora
