#include "images/warm_slots.h"

namespace pelora::images {

bool Slots::acquire(const Context& ctx) {
  // A cancellation wakes the wait; the lock is taken so the wake-up cannot
  // fall between the waiter's check and its wait.
  auto wake = ctx.onCancel([this] {
    MutexLock lock(mu_);
    changed_.notify_all();
  });
  const auto deadline = ctx.deadline();  // a deadline passing runs no callback
  MutexLock lock(mu_);
  while (free_ == 0) {
    if (ctx.done()) return false;
    if (deadline) {
      changed_.wait_until(mu_, *deadline);
    } else {
      changed_.wait(mu_);
    }
  }
  if (ctx.done()) return false;
  --free_;
  return true;
}

void Slots::release() {
  MutexLock lock(mu_);
  ++free_;
  changed_.notify_all();  // a woken waiter whose context ended takes nothing
}

int Slots::available() const {
  MutexLock lock(mu_);
  return free_;
}

Slots& warmSlots() {
  static Slots slots(kWarmConcurrency);
  return slots;
}

}  // namespace pelora::images
