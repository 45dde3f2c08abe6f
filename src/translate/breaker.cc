/*
 * Counts consecutive failures under a mutex. From the second failure on, ok() stays false until a
 * cool-down on the steady clock has passed.
 */
#include "translate/breaker.h"

#include <algorithm>

namespace pelora::translate {

// For example, 2 failures give 2 minutes, 3 give 4, 4 give 8, and 5 or more give 15.
Duration coolDown(int failures) {
  if (failures < 2) return Duration::zero();
  const int exponent = std::min(failures - 1, 4);
  return std::chrono::minutes(std::min(1 << exponent, 15));
}

bool Breaker::ok() const {
  const auto now = clock_.steadyNow();
  MutexLock lock(mu_);
  return now > until_;
}

void Breaker::fail() {
  const auto now = clock_.steadyNow();
  MutexLock lock(mu_);
  ++failures_;
  if (failures_ >= 2) until_ = now + std::chrono::duration_cast<Clock::SteadyTime::duration>(coolDown(failures_));
}

void Breaker::succeed() {
  MutexLock lock(mu_);
  failures_ = 0;
}

int Breaker::failures() const {
  MutexLock lock(mu_);
  return failures_;
}

}  // namespace pelora::translate
