/*
 * Polls the live desks through the store, remembers each story id with the time it was first seen,
 * and marks as breaking only ids it has not seen before that were published within the recency
 * window. run repeats poll and then a clock sleep until the host context or the stop context ends.
 * Before its first real poll, pollCategories seeds the seen ids from stored copies, so stories
 * stored before a restart are not reported again. Each poll's statistics are stored under mu_ for
 * snapshot, and TickerArticles reads stored copies only, without fetching.
 */
#include "live/poller.h"

#include <algorithm>
#include <set>

#include "news/catalogue.h"

namespace pelora::live {

namespace {

// Truncates toward zero: 90.7 seconds gives 90.
int64_t wholeSeconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// A stable sort, so stories with the same publication time keep the order they were fetched in.
void sortNewestFirst(std::vector<Article>& articles) {
  std::stable_sort(articles.begin(), articles.end(),
                   [](const Article& a, const Article& b) { return a.published > b.published; });
}

}  // namespace

// A null clock falls back to the system clock; stop_ is a context of its own, so Stop works even
// before run starts.
Poller::Poller(Duration interval, const Clock* clock)
    : clock_(clock ? *clock : systemClock()), stop_(Context().withCancel()), interval_(interval) {}

void Poller::setInterval(Duration interval) {
  MutexLock lock(mu_);
  interval_ = interval;
}

Duration Poller::Interval() const {
  MutexLock lock(mu_);
  return interval_;
}

void Poller::Stop() {
  stop_.cancel();
}

void Poller::run(const Context& ctx, news::Store& store, const TickFn& tick) {
  {
    // The check and the set happen under one lock, so of two concurrent runs only one loops; the
    // other returns without polling.
    MutexLock lock(mu_);
    if (running_) return;
    running_ = true;
  }
  // The wait ends with the host context or the stop signal; a poll in
  // progress still runs to its end (its fetches end early with `ctx`).
  const Context waitCtx = ctx.withCancel();
  // Stop cancels only waitCtx, never the host's ctx.
  auto stopped = stop_.onCancel([waitCtx] { waitCtx.cancel(); });
  for (;;) {
    LiveStats stats = poll(ctx, store);
    {
      MutexLock lock(mu_);
      stats_ = stats;
    }
    if (tick) tick(stats);
    // Interval() is read again for each wait, so setInterval takes effect from the next wait and
    // not the one already running; the loop ends when the sleep reports that waitCtx ended.
    if (clock_.sleep(waitCtx, Interval())) break;
  }
  MutexLock lock(mu_);
  running_ = false;
}

LiveStats Poller::poll(const Context& ctx, news::Store& store) {
  return pollCategories(ctx, store, liveCategories());
}

LiveStats Poller::pollCategories(const Context& ctx, news::Store& store, const std::vector<const Category*>& desks) {
  // now is read once, so lastPoll, nextPoll, the cutoff and the seen times all agree.
  const Time now = clock_.now();
  const Duration interval = Interval();
  LiveStats record;
  record.lastPoll = now;
  record.interval = wholeSeconds(interval);
  record.nextPoll = now + interval;

  seed(store, desks, now);

  std::vector<Article> fetched;
  for (const Category* desk : desks) {
    CategoryResult result = store.Fetch(ctx, *desk, false);
    record.sources += result.total;
    record.liveSrcs += result.live;
    fetched.insert(fetched.end(), std::make_move_iterator(result.articles.begin()),
                   std::make_move_iterator(result.articles.end()));
  }
  // Online when at least one source answered live.
  record.online = record.liveSrcs > 0;

  std::vector<Article> breaking;
  {
    MutexLock lock(mu_);
    if (primed_) {
      const Time cutoff = now - kRecencyWindow;
      for (const Article& a : fetched) {
        // With now at 12:00 the cutoff is 10:00; a story 3h old is skipped before it is added to
        // seen_, so it is not remembered.
        if (a.id.empty() || a.published < cutoff) continue;
        if (!seen_.emplace(a.id, now).second) continue;
        Article copy = a;
        copy.breaking = true;
        breaking.push_back(std::move(copy));
      }
    } else {
      for (const Article& a : fetched) {
        if (!a.id.empty()) seen_.emplace(a.id, now);
      }
      // Priming waits for a poll that fetched something, so a first poll where every source fails
      // does not turn every story of the next poll into breaking news.
      if (!fetched.empty()) primed_ = true;
    }
    lastPoll_ = now;
    if (seen_.size() > kSeenThreshold) {
      const Time oldest = now - kSeenAge;
      // emplace never overwrites, so entry.second stays the first-seen time; pruning runs only
      // above the threshold.
      std::erase_if(seen_, [&](const auto& entry) { return entry.second < oldest; });
    }
    record.totalSeen = static_cast<int>(seen_.size());
  }

  sortNewestFirst(breaking);
  // Sorted before truncation, so the stories kept are the newest.
  if (breaking.size() > kReportLimit) breaking.resize(kReportLimit);
  record.count = static_cast<int>(breaking.size());
  if (!breaking.empty()) record.breaking = std::move(breaking);

  // Taken over every fetched story, reported or not; left unset when nothing was fetched.
  if (!fetched.empty()) {
    record.newest = std::max_element(fetched.begin(), fetched.end(), [](const Article& a, const Article& b) {
                      return a.published < b.published;
                    })->published;
  }
  return record;
}

void Poller::seed(news::Store& store, const std::vector<const Category*>& desks, Time now) {
  MutexLock lock(mu_);
  if (primed_) return;
  bool entered = false;
  for (const Category* desk : desks) {
    auto stored = store.Stale(desk->id);
    if (!stored) continue;
    for (const Article& a : stored->articles) {
      if (a.id.empty()) continue;
      seen_.emplace(a.id, now);
      entered = true;
    }
  }
  if (entered) primed_ = true;
}

LiveStats Poller::snapshot() const {
  LiveStats copy;
  Duration interval;
  {
    MutexLock lock(mu_);
    copy = stats_;
    interval = interval_;
  }
  // snapshot always returns a list, which may be empty.
  if (!copy.breaking) copy.breaking.emplace();
  // A zero lastPoll means no poll has run yet, so defaults come from the current interval.
  if (copy.lastPoll.isZero()) {
    copy.online = true;
    copy.interval = wholeSeconds(interval);
    copy.nextPoll = clock_.now() + interval;
  }
  return copy;
}

std::vector<const Category*> liveCategories() {
  std::vector<const Category*> out;
  for (const Category& desk : news::catalogue().categories) {
    if (desk.live) out.push_back(&desk);
  }
  return out;
}

std::vector<Article> TickerArticles(const news::Store& store) {
  std::vector<const Category*> desks = liveCategories();
  // The home desk goes last; for an id on both desks, the copy seen first is kept.
  if (const Category* home = news::findCategory("home")) desks.push_back(home);
  std::set<std::string, std::less<>> taken;
  std::vector<Article> out;
  for (const Category* desk : desks) {
    auto stored = store.Stale(desk->id);
    if (!stored) continue;
    for (const Article& a : stored->articles) {
      if (!taken.insert(a.id).second) continue;
      Article copy = a;
      copy.breaking = true;
      out.push_back(std::move(copy));
    }
  }
  sortNewestFirst(out);
  if (out.size() > kTickerLength) out.resize(kTickerLength);
  return out;
}

}  // namespace pelora::live
