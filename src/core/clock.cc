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
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

Clock::SteadyTime FakeClock::steadyNow() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kFakeSteadyEpoch + std::chrono::duration_cast<SteadyTime::duration>(advanced_);
}

bool FakeClock::sleep(const Context& ctx, Duration d) const {
  auto sub = ctx.onCancel([this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  const Duration until = advanced_ + d;
  sleeps_.push_back(d);
  ++sleepers_;
  cv_.notify_all();
  const auto deadline = ctx.deadline();
  while (advanced_ < until && !ctx.done()) {
    if (deadline) {
      cv_.wait_until(lock, *deadline);
    } else {
      cv_.wait(lock);
    }
  }
  --sleepers_;
  return advanced_ < until;
}

Context FakeClock::withTimeout(const Context& ctx, Duration d) const {
  Context child = ctx.withCancel();
  if (d <= Duration::zero()) {
    child.expire();
    return child;
  }
  std::lock_guard<std::mutex> lock(mu_);
  timers_.push_back(Timer{advanced_ + d, child});
  return child;
}

void FakeClock::advance(Duration d) {
  std::vector<Context> expired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_ = now_ + d;
    advanced_ += d;
    std::erase_if(timers_, [&](const Timer& t) {
      if (t.due > advanced_) return t.ctx.done();  // ended some other way: forget it
      expired.push_back(t.ctx);
      return true;
    });
    cv_.notify_all();
  }
  for (const Context& ctx : expired) ctx.expire();
}

bool FakeClock::awaitSleepers(size_t n, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

std::vector<Duration> FakeClock::sleeps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

size_t FakeClock::pendingTimeouts() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const Timer& t : timers_) n += t.ctx.done() ? 0 : 1;
  return n;
}

}  // namespace pelora
