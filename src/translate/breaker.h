// Breaker: how often one translation provider has failed in a row, and the
// cool-down during which it is left alone: none after the first failure, then
// 2, 4, 8 and at most 15 minutes. The count survives the end of a cool-down;
// only a success resets it. Time comes from the injected Clock's monotonic
// side. Safe for concurrent use.
#pragma once

#include "core/clock.h"
#include "core/mutex.h"

namespace pelora::translate {

// The cool-down that `failures` failures in a row start (zero for fewer than 2).
Duration coolDown(int failures);

class Breaker {
 public:
  explicit Breaker(const Clock& clock) : clock_(clock) {}

  // True when the provider may be asked: its cool-down has passed.
  bool ok() const EXCLUDES(mu_);
  // Counts a failure; from the second in a row, starts a cool-down from now.
  void fail() EXCLUDES(mu_);
  // Resets the count (a cool-down already running is left as it is).
  void succeed() EXCLUDES(mu_);

  int failures() const EXCLUDES(mu_);

 private:
  const Clock& clock_;
  mutable Mutex mu_;
  int failures_ GUARDED_BY(mu_) = 0;
  Clock::SteadyTime until_ GUARDED_BY(mu_) = Clock::SteadyTime::min();
};

}  // namespace pelora::translate
