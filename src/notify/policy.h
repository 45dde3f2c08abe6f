// The notification rate policy (`notifier`): whether notifications are on,
// whether only breaking stories count, the least gap between two
// notifications (on the monotonic clock, so setting the system's time does
// not move it) and the most per local calendar day (on the wall clock);
// which one story of a batch is announced. Nothing is persisted: the
// counters start afresh with every process. Safe for concurrent use; the
// lock is held only inside configure, choose and allow.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/records.h"

namespace pelora::notify {

// The settings a process starts with, equal to the stored defaults.
NotifySettings defaultNotifySettings();

class Notifier {
 public:
  // Reads the local date and every later "now" from `clock`, which must
  // outlive the notifier.
  explicit Notifier(const Clock& clock);

  // Replaces the four settings at once; a gap or daily ceiling of 0 or less
  // becomes 1. Counters and the last-sent time stay.
  void configure(const NotifySettings& settings) EXCLUDES(mu_);
  NotifySettings settings() const EXCLUDES(mu_);

  // The story to announce: nothing when notifications are off; otherwise the
  // newest qualifying story (breaking-only skips stories not flagged
  // breaking), the earliest in the list among equally new ones.
  std::optional<Article> choose(const std::vector<Article>& stories) const EXCLUDES(mu_);

  // Takes one permit: refused while less than the least gap of monotonic
  // time has passed since the last permit, or once the local day's ceiling is
  // reached. A permit is counted before anything is sent.
  bool allow() EXCLUDES(mu_);

 private:
  // Starts a new day's count when the local date has changed.
  void rollDay() REQUIRES(mu_);

  const Clock& clock_;
  mutable Mutex mu_;
  NotifySettings settings_ GUARDED_BY(mu_);
  std::optional<Clock::SteadyTime> lastSent_ GUARDED_BY(mu_);  // none: never
  std::string sentDay_ GUARDED_BY(mu_);
  int sentToday_ GUARDED_BY(mu_) = 0;
};

// The local date of `t` at its own offset, as 2024-03-07.
std::string localDate(const Time& t);

// A summary of more than 180 bytes cut to at most 180, backed off to a
// character boundary, with "…" appended; shorter ones unchanged.
std::string shortenSummary(const std::string& summary);

// `text` in double quotes with quotes, backslashes and control characters
// escaped, as log lines quote a title.
std::string quoteText(std::string_view text);

}  // namespace pelora::notify
