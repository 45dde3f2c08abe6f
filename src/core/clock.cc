/*
 * Gives time two sources behind one interface: SystemClock reads the real wall clock with the
 * local UTC offset and hands waiting and timeouts to Context's own steady-clock logic, while
 * FakeClock keeps a wall time and a monotonic offset under one mutex. FakeClock's sleepers wait on
 * its condition variable until the offset reaches their target or their context ends. Its timeouts
 * are child contexts that only advance() expires. Tests call awaitSleepers before advance so a
 * wait has begun before time moves.
 */
#include "core/clock.h"

#include <ctime>

namespace pelora {

namespace {

class SystemClock : public Clock {
 public:
  Time now() const override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    // localtime_r fills tm_gmtoff, the seconds east of UTC, which becomes the offset; at UTC+03:30
    // it is 12600.
    localtime_r(&ts.tv_sec, &local);
    return Time::fromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), static_cast<int32_t>(local.tm_gmtoff));
  }
  SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
  bool sleep(const Context& ctx, Duration d) const override { return ctx.waitFor(d); }
  Context withTimeout(const Context& ctx, Duration d) const override { return ctx.withTimeout(d); }
};

// FakeClock's monotonic readings start here; any fixed point would do.
const Clock::SteadyTime kFakeSteadyEpoch{std::chrono::hours(24)};

}  // namespace

int64_t Clock::millisSince(SteadyTime start) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow() - start).count();
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Time FakeClock::now() const {
  MutexLock lock(mu_);
  return now_;
}

Clock::SteadyTime FakeClock::steadyNow() const {
  MutexLock lock(mu_);
  // After advance(90s) this reads the epoch plus 90 seconds; only the 90-second difference between
  // readings matters.
  return kFakeSteadyEpoch + std::chrono::duration_cast<SteadyTime::duration>(advanced_);
}

bool FakeClock::sleep(const Context& ctx, Duration d) const {
  // The cancel wake-up takes mu_ before notifying, so it cannot fall between the loop's check of
  // ctx.done() and its wait.
  auto sub = ctx.onCancel([this] {
    MutexLock lock(mu_);
    cv_.notifyAll();
  });
  MutexLock lock(mu_);
  // The target is in advanced time: with 30s already advanced and d of 90s, the sleeper waits for
  // 120s.
  const Duration until = advanced_ + d;
  sleeps_.push_back(d);
  ++sleepers_;
  // Lets awaitSleepers see the raised sleeper count.
  cv_.notifyAll();
  const auto deadline = ctx.deadline();
  while (advanced_ < until && !ctx.done()) {
    // A real deadline on ctx bounds the wait, since nothing on this clock would wake the sleeper
    // for it.
    if (deadline) {
      cv_.waitUntil(mu_, *deadline);
    } else {
      cv_.wait(mu_);
    }
  }
  --sleepers_;
  // False when the time was reached, even if ctx also ended.
  return advanced_ < until;
}

Context FakeClock::withTimeout(const Context& ctx, Duration d) const {
  Context child = ctx.withCancel();
  // A zero or negative timeout ends at once and is never recorded as a timer.
  if (d <= Duration::zero()) {
    child.expire();
    return child;
  }
  MutexLock lock(mu_);
  timers_.push_back(Timer{advanced_ + d, child});
  return child;
}

void FakeClock::advance(Duration d) {
  std::vector<Context> expired;
  {
    MutexLock lock(mu_);
    now_ = now_ + d;
    advanced_ += d;
    const Duration reached = advanced_;
    std::erase_if(timers_, [&](const Timer& t) {
      // Timers not yet due are dropped only when their context has already ended; due ones are
      // collected to expire.
      if (t.due > reached) return t.ctx.done();  // ended some other way: forget it
      expired.push_back(t.ctx);
      return true;
    });
    cv_.notifyAll();
  }
  // Expiring runs cancel callbacks, such as a sleeper's, that take mu_, so it happens after the
  // lock is released.
  for (const Context& ctx : expired) ctx.expire();
}

void FakeClock::stepWall(Duration d) {
  MutexLock lock(mu_);
  now_ = now_ + d;
}

bool FakeClock::awaitSleepers(size_t n, Duration timeout) const {
  MutexLock lock(mu_);
  return cv_.waitFor(mu_, timeout, [&]() REQUIRES(mu_) { return sleepers_ >= n; });
}

std::vector<Duration> FakeClock::sleeps() const {
  MutexLock lock(mu_);
  return sleeps_;
}

size_t FakeClock::pendingTimeouts() const {
  MutexLock lock(mu_);
  size_t n = 0;
  // Timers ended some other way stay listed until the next advance, so they are skipped here.
  for (const Timer& t : timers_) n += t.ctx.done() ? 0 : 1;
  return n;
}

}  // namespace pelora
