// The live poller: polls the live desks at an interval, reports stories it has
// never seen that were published within the last two hours, and keeps the
// statistics of the last poll; also builds the ticker from stored copies.
// Safe for concurrent use: the run loop owns the polling; setInterval,
// Interval and snapshot may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/records.h"
#include "news/store.h"

namespace pelora::live {

inline constexpr auto kRecencyWindow = std::chrono::hours(2);
inline constexpr size_t kReportLimit = 60;
inline constexpr size_t kSeenThreshold = 4000;
inline constexpr auto kSeenAge = std::chrono::hours(6);
inline constexpr size_t kTickerLength = 30;

using TickFn = std::function<void(const LiveStats&)>;

class Poller {
 public:
  explicit Poller(Duration interval, const Clock* clock = nullptr);

  void setInterval(Duration interval) EXCLUDES(mu_);
  Duration Interval() const EXCLUDES(mu_);

  // The run loop: polls at once, then after every interval, until `ctx` ends
  // or Stop() is called. A second run while one is active returns at once.
  void run(const Context& ctx, news::Store& store, const TickFn& tick) EXCLUDES(mu_);
  // Raises the stop signal; raising it again does nothing.
  void Stop();

  LiveStats poll(const Context& ctx, news::Store& store) EXCLUDES(mu_);
  LiveStats pollCategories(const Context& ctx, news::Store& store, const std::vector<const Category*>& desks)
      EXCLUDES(mu_);
  void seed(news::Store& store, const std::vector<const Category*>& desks, Time now) EXCLUDES(mu_);
  LiveStats snapshot() const EXCLUDES(mu_);

 private:
  const Clock& clock_;
  Context stop_;  // cancelled once by Stop()
  mutable Mutex mu_;
  std::map<std::string, Time> seen_ GUARDED_BY(mu_);
  bool primed_ GUARDED_BY(mu_) = false;
  Time lastPoll_ GUARDED_BY(mu_);
  Duration interval_ GUARDED_BY(mu_);
  bool running_ GUARDED_BY(mu_) = false;
  LiveStats stats_ GUARDED_BY(mu_);
};

// The catalogue's live desks, in catalogue order.
std::vector<const Category*> liveCategories();

// The newest stories of the live desks and the home desk, one per identity,
// at most 30, each with breaking set.
std::vector<Article> TickerArticles(const news::Store& store);

}  // namespace pelora::live
