#include "images/warm_slots.h"

#include <algorithm>

#include "images/shrink.h"

namespace pelora::images {

bool Slots::acquire(const Context& ctx, int n) {
  if (n > count_) return false;
  // A cancellation wakes the wait; the lock is taken so the wake-up cannot
  // fall between the waiter's check and its wait.
  auto wake = ctx.onCancel([this] {
    MutexLock lock(mu_);
    changed_.notify_all();
  });
  const auto deadline = ctx.deadline();  // a deadline passing runs no callback
  MutexLock lock(mu_);
  const uint64_t ticket = nextTicket_++;
  queue_.insert(ticket);
  while (*queue_.begin() != ticket || free_ < n) {
    if (ctx.done()) break;
    if (deadline) {
      changed_.wait_until(mu_, *deadline);
    } else {
      changed_.wait(mu_);
    }
  }
  queue_.erase(ticket);
  // The next waiter may now be first, and what is free may be enough for it.
  changed_.notify_all();
  if (ctx.done()) return false;
  free_ -= n;
  return true;
}

void Slots::release(int n) {
  MutexLock lock(mu_);
  free_ += n;
  changed_.notify_all();  // a woken waiter whose context ended takes nothing
}

int Slots::available() const {
  MutexLock lock(mu_);
  return free_;
}

int Slots::waiting() const {
  MutexLock lock(mu_);
  return int(queue_.size());
}

Slots& warmSlots() {
  static Slots slots(kWarmConcurrency);
  return slots;
}

Slots& decodeSlots() {
  static Slots slots(int(kDecodeBudgetBytes / kDecodeSlotBytes));
  return slots;
}

int decodeSlotsFor(int64_t bytes) {
  if (bytes <= kDecodeSlotBytes) return 1;
  return int(std::min<int64_t>((bytes + kDecodeSlotBytes - 1) / kDecodeSlotBytes, INT32_MAX));
}

}  // namespace pelora::images
