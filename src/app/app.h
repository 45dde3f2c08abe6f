// The application object: owns the category store, the preference store and
// the live poller, answers the page's methods (looked up by name in
// bridge.h), and pushes "breaking", "live_stats" and "category_update" through
// its Host. Every method is safe to call from many threads at once; each call
// runs on a thread of the host. Background work is tracked and joined by
// Shutdown().
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/category_flights.h"
#include "app/host.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/records.h"
#include "core/tasks.h"
#include "live/poller.h"
#include "net/http_client.h"
#include "news/store.h"
#include "settings/prefs.h"

namespace pelora::app {

// How long the first wave of a desk load may wait for its direct feeds.
inline constexpr Duration kLoadBudget = std::chrono::milliseconds(1600);
inline constexpr int kMinRefreshSeconds = 30;
inline constexpr int kMaxRefreshSeconds = 1800;
// How many stories the tray's "Refresh now" pushes as "breaking".
inline constexpr size_t kRefreshNowBreaking = 10;

struct AppOptions {
  std::string dataDir;                      // empty: the data folder of the environment
  std::shared_ptr<net::HttpClient> client;  // null: the process-wide feed client
  const Clock* clock = nullptr;             // null: the system clock
  Duration loadBudget = kLoadBudget;
};

using BreakingFn = std::function<void(const std::vector<Article>&)>;
using StatsFn = std::function<void(const LiveStats&)>;
using CategoryFn = std::function<void(const CategoryResult&)>;

class App {
 public:
  // Builds the owned components from the data folder; touches no network.
  explicit App(AppOptions options = {});
  // Runs Shutdown().
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- lifecycle (the host side; the page never calls these) ----
  // Keeps the host and the callbacks, applies the stored poll interval and
  // starts the poller's run loop, whose first poll begins at once.
  void Start(Host* host, BreakingFn onBreaking, StatsFn onStats) EXCLUDES(mu_);
  // The callback that pushes "category_update".
  void SetOnCategory(CategoryFn onCategory) EXCLUDES(mu_);
  // The start-up hook: Start with callbacks that emit "breaking" and
  // "live_stats" through `host`, centre the window, and emit
  // "category_update" through it.
  void StartupHook(Host& host);
  // Raises the poller's stop signal (at most once, whoever asks).
  void Stop();
  // The shutdown hook: Stop, cancel the root context so fetches end early,
  // and join every background task. Idempotent.
  void Shutdown();

  // ---- desks (category loading) ----
  std::string AppVersion() const;
  pelora::Bootstrap Bootstrap() const;
  CategoryResult LoadCategory(const std::string& id, bool force);
  std::map<std::string, CategoryResult> LoadAll(bool force);
  CategoryResult SearchNews(const std::string& query);
  std::vector<Article> Ticker() const;
  LiveStats LiveStatsNow() const;
  void SetRefreshInterval(int sec);
  void RefreshNow();
  // A fully transparent 16 by 16 PNG picture (raw bytes).
  std::string ImagePlaceholder() const;

  // ---- window ----
  void WinMinimize() EXCLUDES(mu_);
  void WinMaximize() EXCLUDES(mu_);
  void WinClose() EXCLUDES(mu_);
  bool WindowIsMaximised() EXCLUDES(mu_);
  void WinShowFromTray() EXCLUDES(mu_);
  void WinQuit() EXCLUDES(mu_);
  // Opens `target` in the default browser when it begins with exactly
  // "http://" or "https://"; anything else is ignored.
  void OpenExternal(const std::string& target) EXCLUDES(mu_);

  // ---- library, read marks and settings ----
  void SaveArticle(const Article& article);
  void UnsaveArticle(const std::string& id);
  std::vector<Article> ListSaved() const;
  void MarkRead(const std::string& id);
  void ClearRead();
  Settings GetSettings() const;
  void SetSetting(const std::string& key, const std::string& value);
  NotifySettings GetNotification() const;
  void SetNotification(bool enabled, bool breakingOnly, int minInterval, int maxPerDay);
  std::vector<pelora::SourceHealth> SourceHealth() const;
  std::map<std::string, int64_t> CacheInfo() const;
  Result<void> RebuildCache();

 private:
  CategoryResult loadCategoryInto(const std::string& id, const Category& desk, bool force);
  void backgroundRefresh(const Category& desk);
  void finishCategory(const Category& desk, const std::vector<SourceRef>& sources);
  void warmImages(const std::vector<Article>& stories) const;
  void tick(const LiveStats& stats);
  Host* host() const EXCLUDES(mu_);

  const std::string dataDir_;
  const std::string imagesDir_;
  const Clock& clock_;
  const Duration loadBudget_;
  Context root_;  // cancelled at shutdown
  std::unique_ptr<news::Store> store_;
  std::unique_ptr<settings::Prefs> prefs_;
  std::unique_ptr<live::Poller> live_;
  CategoryFlights categoryFlights_;
  TaskGroup tasks_;  // background work, waited for at shutdown
  std::atomic<bool> stopped_{false};
  std::atomic<bool> shutDown_{false};

  mutable Mutex mu_;
  Host* host_ GUARDED_BY(mu_) = nullptr;
  BreakingFn onBreaking_ GUARDED_BY(mu_);
  StatsFn onStats_ GUARDED_BY(mu_);
  CategoryFn onCategory_ GUARDED_BY(mu_);
};

// True when `target` begins with "http://" or "https://" (case-sensitive).
bool hasPrefixHTTP(std::string_view target);

}  // namespace pelora::app
