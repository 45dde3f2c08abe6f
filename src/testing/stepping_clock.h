// A FakeClock whose monotonic readings move on by a fixed step each time
// they are taken, so that a test can let a budget run out in the middle of
// some work without waiting (a step of zero: time stands still). Only
// steadyNow steps; the rest is FakeClock's. Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace pelora::testing {

class SteppingClock : public FakeClock {
 public:
  explicit SteppingClock(Duration step = Duration::zero()) : FakeClock(Time::fromUnix(1'700'000'000)), step_(step) {}

  SteadyTime steadyNow() const override {
    const int64_t earlier = readings_.fetch_add(1);
    return FakeClock::steadyNow() + std::chrono::duration_cast<SteadyTime::duration>(step_ * earlier);
  }

 private:
  const Duration step_;
  mutable std::atomic<int64_t> readings_{0};
};

}  // namespace pelora::testing
