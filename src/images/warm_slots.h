// Slots: a counting semaphore whose wait takes a Context, so a task waiting
// for slots ends at once when its work is cancelled; a task may take several
// slots at once, and waiters are served in the order they came. Two are
// process-wide: warmSlots(), of picture warming (at most 4 warm downloads run
// at once, whichever cache started them), and decodeSlots(), the memory of
// picture decodes (one slot a MiB, kDecodeBudgetBytes in all), shared by every
// picture stored: the page's picture keys, warming and the reader's lead
// picture. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <set>

#include "core/context.h"
#include "core/mutex.h"

namespace pelora::images {

class Slots {
 public:
  explicit Slots(int count) : count_(count), free_(count) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Takes `n` slots, waiting while fewer are free or an earlier waiter still
  // waits; false when `ctx` ended first, or when `n` is more than all slots.
  bool acquire(const Context& ctx, int n = 1) EXCLUDES(mu_);
  void release(int n = 1) EXCLUDES(mu_);
  int available() const EXCLUDES(mu_);
  int count() const { return count_; }
  // Callers waiting in acquire.
  int waiting() const EXCLUDES(mu_);

 private:
  const int count_;
  mutable Mutex mu_;
  std::condition_variable_any changed_;
  int free_ GUARDED_BY(mu_);
  uint64_t nextTicket_ GUARDED_BY(mu_) = 0;
  std::set<uint64_t> queue_ GUARDED_BY(mu_);  // tickets of the waiters, oldest first
};

// Holds `n` slots for its lifetime (when it got them).
class SlotHold {
 public:
  SlotHold(Slots& slots, const Context& ctx, int n = 1) : slots_(slots), n_(n), held_(slots.acquire(ctx, n)) {}
  ~SlotHold() {
    if (held_) slots_.release(n_);
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  bool held() const { return held_; }

 private:
  Slots& slots_;
  const int n_;
  const bool held_;
};

// Downloads started by Warm running at once, process-wide.
inline constexpr int kWarmConcurrency = 4;
Slots& warmSlots();

// The memory of picture decodes running at once, process-wide, in MiB.
inline constexpr int64_t kDecodeSlotBytes = 1024 * 1024;
Slots& decodeSlots();
// The slots a decode of `bytes` bytes takes (at least one).
int decodeSlotsFor(int64_t bytes);

}  // namespace pelora::images
