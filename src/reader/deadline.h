// The moment by which one extraction has to be done, measured on an injected
// clock so that tests can pass it without waiting. Read only by the thread
// that extracts.
#pragma once

#include "core/clock.h"

namespace pelora::reader {

class Deadline {
 public:
  // A deadline that never passes.
  Deadline() = default;
  Deadline(const Clock& clock, Duration budget)
      : clock_(&clock), end_(clock.steadyNow() + std::chrono::duration_cast<Clock::SteadyTime::duration>(budget)) {}

  bool passed() const { return clock_ != nullptr && clock_->steadyNow() >= end_; }

 private:
  const Clock* clock_ = nullptr;
  Clock::SteadyTime end_{};
};

}  // namespace pelora::reader
