// The category store: each desk's last merged result in memory and on disk
// (feeds/<desk>.json), budgeted parallel fetches of a desk's sources, the
// offline fall-back to the stored copy, and the headline index of direct
// outlet items. Safe for concurrent use; no lock is held across the network.
// Desk files are written by a writer thread of the store's own, so that a
// desk's answer never waits for the disk. The stored desks are read on a
// task of the store: construction returns at once, and every call that reads
// or changes the desks waits until they are in memory.
#pragma once

#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/records.h"
#include "core/tasks.h"
#include "net/http_client.h"
#include "news/desk_writer.h"
#include "news/headline_index.h"

namespace pelora::news {

// One desk's stored result.
struct CacheEntry {
  std::vector<Article> articles;
  std::vector<FeedStatus> status;
  Time fetched;
};

// The number of statuses with ok set.
int countOK(const std::vector<FeedStatus>& status);

// A desk's result taken from its stored copy without fetching (elapsed 0,
// neither offline nor from disk).
CategoryResult categoryResult(const std::string& desk, const CacheEntry& entry);

// What a budgeted fetch answers: the result and the sources still to fetch.
struct BudgetResult {
  CategoryResult result;
  std::vector<SourceRef> remaining;
};

struct StoreOptions {
  std::string dir;                          // the feeds folder; empty: memory only
  std::shared_ptr<net::HttpClient> client;  // null: the process-wide feed client
  const Clock* clock = nullptr;             // null: the system clock
  Duration ttl = std::chrono::minutes(6);   // how long a stored result is fresh
  Duration sourceDeadline = std::chrono::seconds(16);
  // Tests: called on a source's task once its outcome is handed to the wave.
  std::function<void(const std::string& sourceId)> afterSource;
  ThreadStarter startThread = startSystemThread;  // the source tasks' threads
  // Tests: called on the loading task before the first desk file is read.
  std::function<void()> beforeLoad;
};

class Store {
 public:
  // Creates the folder and starts loading every readable desk file with
  // stories; returns without waiting for the files.
  explicit Store(StoreOptions options);
  ~Store();

  // The stored entry and whether it is younger than the freshness limit.
  std::pair<std::shared_ptr<const CacheEntry>, bool> Cached(const std::string& desk) const EXCLUDES(mu_);
  // The stored entry, however old (null when none).
  std::shared_ptr<const CacheEntry> Stale(const std::string& desk) const EXCLUDES(mu_);
  // Stores in memory at once and queues the write of the desk file (when it
  // holds stories); the file always receives the desk's latest entry, whole.
  void Put(const std::string& desk, CacheEntry entry) EXCLUDES(mu_);
  // Waits until every queued desk file is written.
  void flushDisk();

  // Fetches every source of the desk and waits for all (or the context's end).
  // With `fresh`, a fresh stored copy is answered without fetching.
  CategoryResult Fetch(const Context& ctx, const Category& desk, bool fresh);
  // With a budget above zero, Google News sources are set aside and the others
  // are waited for at most `budget`.
  BudgetResult FetchBudget(const Context& ctx, const Category& desk, bool fresh, Duration budget);
  // Fetches `sources` with no budget and merges them into the stored copy.
  CategoryResult FetchRemaining(const Context& ctx, const Category& desk, const std::vector<SourceRef>& sources);

  // The direct link of a headline seen in a direct outlet feed.
  std::optional<std::string> ResolveDirect(std::string_view headline) const;

  // Number of desks held in memory.
  size_t size() const EXCLUDES(mu_);
  // The index, once the stored desks' headlines are in it.
  const HeadlineIndex& index() const {
    loaded_.wait();
    return index_;
  }

  // Merges what a fetch gathered into the desk's result and stores it; falls
  // back to the stored copy when nothing merged. Public for benchmarks.
  CategoryResult assemble(const Category& desk, std::vector<Article> articles, std::vector<FeedStatus> status,
                          Clock::SteadyTime start);

 private:
  struct Wave;
  Wave fetchSources(const Context& ctx, const Category& desk, const std::vector<SourceRef>& sources, Duration budget);
  void loadAll();
  std::optional<std::string> deskFileText(const std::string& desk) const EXCLUDES(mu_);
  std::string fileFor(const std::string& desk) const;

  StoreOptions options_;
  net::HttpClient* client_;
  const Clock& clock_;
  mutable SharedMutex mu_;
  std::map<std::string, std::shared_ptr<const CacheEntry>> cache_ GUARDED_BY(mu_);
  HeadlineIndex index_;
  std::latch loaded_{1};                // counted down once the stored desks are in memory
  Context lifetime_;                    // cancelled when the store is destroyed
  TaskGroup tasks_;                     // source tasks; joined by the destructor
  std::unique_ptr<DeskWriter> writer_;  // null without a folder; destroyed first, writing what is queued
};

}  // namespace pelora::news

// The desk file's JSON form.
namespace pelora::json {
template <class V, class R>
requires std::same_as<std::remove_const_t<R>, news::CacheEntry>
void describe(V& v, R& e) {
  v.field("articles", e.articles);
  v.field("status", e.status);
  v.field("fetched", e.fetched);
}
}  // namespace pelora::json
