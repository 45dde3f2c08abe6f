// Clock: where rules about time read "now", measure durations and wait. The
// system clock for the program; FakeClock for tests, which move time by hand
// instead of sleeping. Wall time (`now`) decides freshness, recency and
// calendar days; monotonic time (`steadyNow`, `withTimeout`) decides budgets,
// deadlines and elapsed times, so a test can pass a 1.6-second budget or a
// 15-second limit without waiting. Both are safe for concurrent use.
#pragma once

#include <vector>

#include "core/context.h"
#include "core/mutex.h"
#include "core/time.h"

namespace pelora {

class Clock {
 public:
  using SteadyTime = Context::SteadyTime;

  virtual ~Clock() = default;
  // The current time, shown at the local UTC offset.
  virtual Time now() const = 0;
  // Monotonic time: only differences between two readings mean anything.
  virtual SteadyTime steadyNow() const = 0;
  // Waits `d` of this clock's time, or until `ctx` ends; true when it ended.
  virtual bool sleep(const Context& ctx, Duration d) const = 0;
  // A child of `ctx` that also ends (as a deadline) once `d` of this clock's
  // monotonic time has passed.
  virtual Context withTimeout(const Context& ctx, Duration d) const = 0;

  // Whole milliseconds of monotonic time since `start`.
  int64_t millisSince(SteadyTime start) const;
};

// The process's real clock.
Clock& systemClock();

class FakeClock : public Clock {
 public:
  explicit FakeClock(Time start) : now_(start) {}

  Time now() const override EXCLUDES(mu_);
  SteadyTime steadyNow() const override EXCLUDES(mu_);
  bool sleep(const Context& ctx, Duration d) const override EXCLUDES(mu_);
  Context withTimeout(const Context& ctx, Duration d) const override EXCLUDES(mu_);

  // Moves time forward, wakes every sleeper whose wait is over and ends
  // every timeout that has passed.
  void advance(Duration d) EXCLUDES(mu_);
  // Moves only the wall side, forward or back, as when the system's time is
  // set: the monotonic side, sleepers and timeouts are not touched.
  void stepWall(Duration d) EXCLUDES(mu_);
  // Blocks until at least `n` callers are sleeping (so a test can advance
  // past a wait it knows has begun), or until `timeout` of real time.
  bool awaitSleepers(size_t n, Duration timeout = std::chrono::seconds(10)) const;
  // The lengths of the waits begun so far, in order.
  std::vector<Duration> sleeps() const;
  // Timeouts made by withTimeout that have not passed yet.
  size_t pendingTimeouts() const;

 private:
  struct Timer {
    Duration due;  // advanced time at which it ends
    Context ctx;
  };

  mutable Mutex mu_;
  mutable CondVar cv_;
  Time now_ GUARDED_BY(mu_);
  Duration advanced_ GUARDED_BY(mu_){0};  // monotonic time since construction
  mutable size_t sleepers_ GUARDED_BY(mu_) = 0;
  mutable std::vector<Duration> sleeps_ GUARDED_BY(mu_);
  mutable std::vector<Timer> timers_ GUARDED_BY(mu_);
};

}  // namespace pelora
