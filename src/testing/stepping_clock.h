// A FakeClock whose monotonic time moves on by a fixed step each time it is
// read, so that a test can let a budget run out in the middle of some work
// without waiting (a step of zero: time stands still). Safe for concurrent
// use, like FakeClock.
#pragma once

#include "core/clock.h"

namespace pelora::testing {

class SteppingClock : public FakeClock {
 public:
  explicit SteppingClock(Duration step = Duration::zero()) : FakeClock(Time::fromUnix(1'700'000'000)), step_(step) {}

  SteadyTime steadyNow() const override {
    const SteadyTime now = FakeClock::steadyNow();
    if (step_ > Duration::zero()) const_cast<SteppingClock*>(this)->advance(step_);
    return now;
  }

 private:
  const Duration step_;
};

}  // namespace pelora::testing
