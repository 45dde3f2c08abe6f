// The application object: owns the category store, the preference store, the
// translation cache with its translator and the live poller, answers the page's methods (looked up by name in
// bridge.h), and pushes "breaking", "live_stats" and "category_update" through
// the Host given to Start. Every method is safe to call from many threads at
// once; each call runs on a thread of the host. Background work is owned by
// the App and joined by Shutdown(), before the host goes away.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/host.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/flights.h"
#include "core/mutex.h"
#include "core/records.h"
#include "core/tasks.h"
#include "live/poller.h"
#include "net/http_client.h"
#include "news/store.h"
#include "settings/prefs.h"
#include "translate/cache.h"
#include "translate/translator.h"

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

class App {
 public:
  // Builds the owned components from the data folder; touches no network.
  explicit App(AppOptions options = {});
  // Runs Shutdown().
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- lifecycle (the host side; the page never calls these) ----
  // The App's part of the start-up hook: keeps the host, through which every
  // event is pushed from now on, applies the stored poll interval and starts
  // the poller's run loop, whose first poll begins at once. Called once.
  void Start(Host& host) EXCLUDES(hostMu_);
  // Raises the poller's stop signal (at most once, whoever asks).
  void Stop();
  // Ends the program: stops the poller, cancels the work in flight (so calls
  // waiting on the network answer at once) and asks the host to quit.
  void Quit() EXCLUDES(hostMu_);
  // The shutdown hook: Stop, cancel the root context so fetches end early,
  // join every background task, and forget the host; nothing is pushed
  // afterwards. Idempotent.
  void Shutdown() EXCLUDES(hostMu_);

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
  void WinMinimize();
  void WinMaximize();
  void WinClose();
  bool WindowIsMaximised();
  void WinShowFromTray();
  void WinQuit();
  // Opens `target` in the default browser when it begins with exactly
  // "http://" or "https://"; anything else is ignored.
  void OpenExternal(const std::string& target);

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

  // ---- translation (into Persian: any other target returns the input) ----
  // Each text replaced by its translation when one is cached or can be had.
  std::vector<std::string> TranslateBatch(const std::vector<std::string>& texts, const std::string& target);
  // Title and description as a batch while the body is translated block by
  // block within 20 seconds; the counts say how much of the body is Persian.
  ReaderTranslation TranslateReader(const std::string& title, const std::string& description, const std::string& body,
                                    const std::string& target);
  // The body part of TranslateReader alone.
  std::string TranslateArticle(const std::string& body, const std::string& target);

  // For tests: callers waiting for a running LoadAll of `force`.
  int loadAllWaiters(bool force) const { return loadAllFlights_.waiters(force); }

 private:
  CategoryResult loadCategoryInto(const std::string& id, const Category& desk, bool force);
  std::map<std::string, CategoryResult> loadAll(bool force);
  void backgroundRefresh(const Category& desk);
  void finishCategory(const Category& desk, const std::vector<SourceRef>& sources);
  void warmImages(const std::vector<Article>& stories) const;
  void tick(const LiveStats& stats);
  // Pushes one event through the host, when there is one and the App has not
  // shut down.
  void emit(std::string_view event, std::string payloadJson) EXCLUDES(hostMu_);
  // Runs `fn` with the host, when there is one; false when there is none.
  template <class F>
  bool withHost(F&& fn) EXCLUDES(hostMu_) {
    ReaderLock lock(hostMu_);
    if (host_ == nullptr) return false;
    fn(*host_);
    return true;
  }

  const std::string dataDir_;
  const std::string imagesDir_;
  const Clock& clock_;
  const Duration loadBudget_;
  Context root_;  // cancelled at shutdown
  std::unique_ptr<news::Store> store_;
  std::unique_ptr<settings::Prefs> prefs_;
  std::shared_ptr<net::HttpClient> client_;  // null: the process-wide feed client
  std::unique_ptr<translate::TranslateCache> translations_;
  std::unique_ptr<translate::Translator> translator_;  // over translations_
  std::unique_ptr<live::Poller> live_;
  Flights<std::string, CategoryResult> categoryFlights_;                 // desk loads in flight
  Flights<bool, std::map<std::string, CategoryResult>> loadAllFlights_;  // by `force`
  std::atomic<bool> refreshing_{false};                                  // a RefreshNow task runs
  TaskGroup tasks_;                                                      // background work, waited for at shutdown
  std::atomic<bool> stopped_{false};
  std::atomic<bool> shutDown_{false};

  // Held shared while the host is used, exclusively to set or forget it, so
  // the host is never used after Shutdown.
  mutable SharedMutex hostMu_;
  Host* host_ GUARDED_BY(hostMu_) = nullptr;
};

// True when `target` begins with "http://" or "https://" (case-sensitive).
bool hasPrefixHTTP(std::string_view target);

}  // namespace pelora::app
