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

  bool sleep(const Context& ctx, Duration d) const override { return ctx.waitFor(d); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Time FakeClock::now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

bool FakeClock::sleep(const Context& ctx, Duration d) const {
  auto sub = ctx.onCancel([this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  const Time until = now_ + d;
  sleeps_.push_back(d);
  ++sleepers_;
  cv_.notify_all();
  const auto deadline = ctx.deadline();
  while (now_ < until && !ctx.done()) {
    if (deadline) {
      cv_.wait_until(lock, *deadline);
    } else {
      cv_.wait(lock);
    }
  }
  --sleepers_;
  return now_ < until;
}

void FakeClock::advance(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = now_ + d;
  cv_.notify_all();
}

bool FakeClock::awaitSleepers(size_t n, Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

std::vector<Duration> FakeClock::sleeps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

}  // namespace pelora
