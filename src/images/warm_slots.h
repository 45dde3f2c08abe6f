// Slots: a counting semaphore whose wait takes a Context, so a task waiting
// for a slot ends at once when its work is cancelled. warmSlots() is the
// process-wide one of picture warming: at most 4 warm downloads run at once,
// whichever cache started them. Safe for concurrent use.
#pragma once

#include <condition_variable>

#include "core/context.h"
#include "core/mutex.h"

namespace pelora::images {

class Slots {
 public:
  explicit Slots(int count) : free_(count) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Takes a slot, waiting while none is free; false when `ctx` ended first.
  bool acquire(const Context& ctx) EXCLUDES(mu_);
  void release() EXCLUDES(mu_);
  int available() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::condition_variable_any changed_;
  int free_ GUARDED_BY(mu_);
};

// Holds one slot for its lifetime (when it got one).
class SlotHold {
 public:
  SlotHold(Slots& slots, const Context& ctx) : slots_(slots), held_(slots.acquire(ctx)) {}
  ~SlotHold() {
    if (held_) slots_.release();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  bool held() const { return held_; }

 private:
  Slots& slots_;
  bool held_;
};

// Downloads started by Warm running at once, process-wide.
inline constexpr int kWarmConcurrency = 4;
Slots& warmSlots();

}  // namespace pelora::images
