// RequestSlots: a counting semaphore whose waits end with the waiter's
// Context (a cancelled or expired caller leaves the queue at once and takes
// nothing). The process keeps one of 4 slots for every translation request,
// whoever asked. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <memory>

#include "core/context.h"
#include "core/mutex.h"

namespace pelora::translate {

inline constexpr int kRequestSlots = 4;

class RequestSlots {
 public:
  explicit RequestSlots(int count);

  // Takes a slot, waiting while none is free. False, holding nothing, when
  // `ctx` has ended or ends while waiting.
  bool acquire(const Context& ctx);
  // Gives a slot back and wakes one waiter.
  void release();

  // Callers waiting for a slot and slots taken (for tests).
  int waiting() const;
  int taken() const;

 private:
  // Shared with the cancellation callbacks of waiters, which may run after
  // their wait has ended.
  struct State {
    explicit State(int count) : count(count), available(count) {}
    Mutex mu;
    std::condition_variable_any changed;
    const int count;
    int available GUARDED_BY(mu);
    int waiting GUARDED_BY(mu) = 0;
  };
  std::shared_ptr<State> state_;
};

// Holds one slot for its lifetime when `held()`.
class SlotHold {
 public:
  SlotHold(RequestSlots& slots, const Context& ctx) : slots_(slots), held_(slots.acquire(ctx)) {}
  ~SlotHold() {
    if (held_) slots_.release();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  bool held() const { return held_; }

 private:
  RequestSlots& slots_;
  const bool held_;
};

// The process's slots of translation requests (kRequestSlots of them).
RequestSlots& translateSlots();

}  // namespace pelora::translate
