/*
 * Makes each Context a shared handle to a ContextState. A child holds its parent's state and
 * subscribes to the parent's cancel, so an end travels down through callbacks, while done() and
 * err() also walk up the parent chain. Deadlines are copied into a child as the earliest of its
 * own and its parent's. They are compared with the steady clock only when read, so a passing
 * deadline sets no flag and runs no callbacks. Waiters sleep on the state's condition variable,
 * which cancel() notifies.
 */
#include "core/context.h"

#include <map>
#include <vector>

#include "core/mutex.h"

namespace pelora {

struct ContextState {
  Mutex mu;
  CondVar cv;
  bool cancelled GUARDED_BY(mu) = false;
  bool expired GUARDED_BY(mu) = false;          // ended by a clock's timeout rather than a cancel
  // Not guarded because only withCancel and withDeadline write it, before the handle is returned.
  std::optional<Context::SteadyTime> deadline;  // earliest of own and ancestors'; set before sharing
  std::shared_ptr<ContextState> parent;
  Context::Subscription parentSubscription;
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(mu);
  uint64_t nextId GUARDED_BY(mu) = 1;

  // Whether this context or an ancestor ended, and whether by expiry.
  std::optional<bool> endedChain() NO_THREAD_SAFETY_ANALYSIS {  // locks each state of the chain in turn
    for (ContextState* s = this; s != nullptr; s = s->parent.get()) {
      MutexLock lock(s->mu);
      // The reason comes from the nearest ended state; nullopt means no state in the chain ended.
      if (s->cancelled) return s->expired;
    }
    return std::nullopt;
  }

  void cancel(bool expiry = false) EXCLUDES(mu) {
    std::map<uint64_t, std::function<void()>> fns;
    {
      MutexLock lock(mu);
      // A second cancel or expire does nothing and keeps the first reason, so expire() then
      // cancel() still reports a deadline.
      if (cancelled) return;
      cancelled = true;
      expired = expiry;
      // Callbacks are taken out under the lock and run after it, so one may call onCancel or
      // destroy a Subscription on this state without deadlock; each runs once.
      fns.swap(callbacks);
    }
    cv.notifyAll();
    for (auto& [id, fn] : fns) fn();
  }
};

Context::Context() : state_(std::make_shared<ContextState>()) {}

// A state already gone has nothing to erase; after a cancel the map is empty and erasing finds
// nothing.
Context::Subscription::~Subscription() {
  if (auto s = state_.lock()) {
    MutexLock lock(s->mu);
    s->callbacks.erase(id_);
  }
}

Context Context::withCancel() const {
  auto child = std::make_shared<ContextState>();
  child->parent = state_;
  child->deadline = deadline();
  std::weak_ptr<ContextState> weak = child;
  std::weak_ptr<ContextState> parent = state_;
  // The child ends for the parent's reason: a parent's expiry is the child's too.
  child->parentSubscription = onCancel([weak, parent] {
    auto c = weak.lock();
    if (!c) return;
    bool expiry = false;
    // The parent has set its flag before its callbacks run, so this reads its reason or an
    // ancestor's.
    if (auto p = parent.lock()) expiry = p->endedChain().value_or(false);
    c->cancel(expiry);
  });
  return Context(child);
}

Context Context::withTimeout(Duration timeout) const {
  return withDeadline(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
}

Context Context::withDeadline(SteadyTime when) const {
  Context child = withCancel();
  // A deadline only tightens: with the parent's deadline 5s away, withTimeout(1h) keeps 5s.
  if (!child.state_->deadline || when < *child.state_->deadline) child.state_->deadline = when;
  return child;
}

void Context::cancel() const {
  state_->cancel();
}

void Context::expire() const {
  state_->cancel(true);
}

bool Context::done() const {
  // A passed deadline counts as ended even though no flag was set.
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) return true;
  return state_->endedChain().has_value();
}

std::string Context::err() const {
  // An explicit end takes precedence over a deadline when both hold.
  if (auto expired = state_->endedChain()) return *expired ? "context deadline exceeded" : "context canceled";
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) return "context deadline exceeded";
  return "";
}

std::optional<Context::SteadyTime> Context::deadline() const {
  return state_->deadline;
}

bool Context::waitFor(Duration d) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  // Ancestor cancels reach this loop because the chain of callbacks sets this state's own flag.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    MutexLock lock(state_->mu);
    while (!state_->cancelled) {
      if (!state_->cv.waitUntil(state_->mu, until)) break;
    }
  }
  // Recomputed so a reached deadline reports true while the bare lapse of `d` reports false.
  return done();
}

void Context::wait() const {
  MutexLock lock(state_->mu);
  while (!state_->cancelled) {
    if (state_->deadline) {
      if (!state_->cv.waitUntil(state_->mu, *state_->deadline)) return;
    } else {
      state_->cv.wait(state_->mu);
    }
  }
}

Context::Subscription Context::onCancel(std::function<void()> fn) const {
  Subscription sub;
  {
    MutexLock lock(state_->mu);
    // Checked under the lock, so a concurrent cancel either finds the callback in the map or is
    // seen here.
    if (!state_->cancelled) {
      sub.state_ = state_;
      sub.id_ = state_->nextId++;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  // Runs outside the lock; the returned subscription is empty.
  fn();
  return sub;
}

}  // namespace pelora
