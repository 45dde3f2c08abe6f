#include "translate/slots.h"

namespace pelora::translate {

RequestSlots::RequestSlots(int count) : state_(std::make_shared<State>(count)) {}

bool RequestSlots::acquire(const Context& ctx) {
  if (ctx.done()) return false;
  std::weak_ptr<State> weak = state_;
  // A cancel (or a fake clock's expiry) wakes the waiters; a real deadline
  // ends the timed wait below.
  auto wake = ctx.onCancel([weak] {
    if (auto state = weak.lock()) {
      MutexLock lock(state->mu);
      state->changed.notify_all();
    }
  });
  State& s = *state_;
  MutexLock lock(s.mu);
  ++s.waiting;
  while (s.available == 0 && !ctx.done()) {
    if (auto deadline = ctx.deadline()) {
      s.changed.wait_until(s.mu, *deadline);
    } else {
      s.changed.wait(s.mu);
    }
  }
  --s.waiting;
  if (s.available == 0 || ctx.done()) return false;
  --s.available;
  return true;
}

void RequestSlots::release() {
  State& s = *state_;
  {
    MutexLock lock(s.mu);
    ++s.available;
  }
  // Every waiter rechecks; one of them takes the slot.
  s.changed.notify_all();
}

int RequestSlots::waiting() const {
  MutexLock lock(state_->mu);
  return state_->waiting;
}

int RequestSlots::taken() const {
  MutexLock lock(state_->mu);
  return state_->count - state_->available;
}

RequestSlots& translateSlots() {
  static RequestSlots slots(kRequestSlots);
  return slots;
}

}  // namespace pelora::translate
