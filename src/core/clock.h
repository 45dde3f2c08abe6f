// Clock: where rules about time read "now" and wait. The system clock for the
// program; FakeClock for tests, which move time by hand instead of sleeping.
// Both are safe for concurrent use.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/context.h"
#include "core/time.h"

namespace pelora {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time, shown at the local UTC offset.
  virtual Time now() const = 0;
  // Waits `d` of this clock's time, or until `ctx` ends; true when it ended.
  virtual bool sleep(const Context& ctx, Duration d) const = 0;
};

// The process's real clock.
Clock& systemClock();

class FakeClock : public Clock {
 public:
  explicit FakeClock(Time start) : now_(start) {}

  Time now() const override;
  bool sleep(const Context& ctx, Duration d) const override;

  // Moves time forward and wakes every sleeper whose wait is over.
  void advance(Duration d);
  // Blocks until at least `n` callers are sleeping (so a test can advance
  // past a wait it knows has begun), or until `timeout` of real time.
  bool awaitSleepers(size_t n, Duration timeout = std::chrono::seconds(10)) const;
  // The lengths of the waits begun so far, in order.
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Time now_;
  mutable size_t sleepers_ = 0;
  mutable std::vector<Duration> sleeps_;
};

}  // namespace pelora
