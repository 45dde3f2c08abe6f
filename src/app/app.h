// The application object: owns the category store, the picture cache, the
// article cache, the preference store, the translation cache with its
// translator and the live poller, answers the page's methods (looked up by
// name in bridge.h), and pushes "breaking", "live_stats" and "category_update" through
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

#include "app/desk_loads.h"
#include "app/host.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/flights.h"
#include "core/mutex.h"
#include "core/records.h"
#include "core/tasks.h"
#include "images/image_cache.h"
#include "live/poller.h"
#include "net/http_client.h"
#include "net/url.h"
#include "news/store.h"
#include "notify/notify.h"
#include "notify/policy.h"
#include "notify/toast.h"
#include "reader/article_cache.h"
#include "reader/reader.h"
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
// Picture tasks of one ImageKeys call working at once.
inline constexpr int kImageKeyWorkers = 8;

// Fetches a picture into the picture cache and answers its key (the reader's
// lead picture goes through it).
using reader::ImageKeyFetcher;

struct AppOptions {
  std::string dataDir;                      // empty: the data folder of the environment
  std::shared_ptr<net::HttpClient> client;  // null: the process-wide feed client
  const Clock* clock = nullptr;             // null: the system clock
  Duration loadBudget = kLoadBudget;
  // The reader's page and link-resolution clients (null: the process-wide ones).
  std::shared_ptr<net::HttpClient> readerClient = nullptr;
  std::shared_ptr<net::HttpClient> resolutionClient = nullptr;
  // Fetches a story's lead picture (null: into the App's picture cache).
  ImageKeyFetcher imageKeyFetcher = nullptr;
};

// What notifications reach outside the application object. Each may be left
// empty.
struct NotificationLinks {
  // The bytes of a cached picture by image key; empty: the App's own
  // picture cache.
  notify::ImageReader readImage;
  // The key of a picture already cached, or empty text; empty: the App's
  // own picture cache.
  std::function<std::string(const std::string& remote)> cachedImageKey;
  // The Persian copy of a notification when Persian notifications are on;
  // empty: the App's own translator (cache first, then the providers).
  std::function<notify::NotificationCopy(const std::string& title, const std::string& summary)> translateCopy;
  // Delivery; empty: the desktop's notification service.
  std::function<Result<void>(const notify::Toast&)> sendToast;
  std::string toastDir;  // empty: the temporary "PeloraNews/toast" folder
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

  // ---- picture keys ----
  // Caches one picture and answers its key; empty text on any failure.
  std::string ImageKey(const std::string& remote);
  // Caches pictures (8 at a time) and maps each address that is stored to its
  // key; failures are left out.
  std::map<std::string, std::string> ImageKeys(const std::vector<std::string>& remotes);
  // Keys of the pictures already cached; downloads nothing.
  std::map<std::string, std::string> ImageKeysFast(const std::vector<std::string>& remotes) const;
  // The picture cache, which the hosts' image endpoint reads.
  const images::ImageCache& imageCache() const { return *images_; }
  // The lead-picture fetcher: Fetch of the picture cache (safe from any
  // thread for the App's lifetime; it reads the cache only when called).
  ImageKeyFetcher imageKeyFetcher();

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

  // ---- reader ----
  // The story behind `target`: from the article cache when it was read
  // before, else resolved, downloaded and extracted (with `title` and the
  // store's headline index for Google News links, and `sourceURL`, the
  // publisher's site, as the address to open when such a link cannot be
  // resolved), then handed to the cache. Failures come back in the record.
  ArticleRead OpenArticle(const std::string& target);
  ArticleRead OpenArticleWithTitle(const std::string& target, const std::string& title, const std::string& sourceURL);

  // ---- the page's first screen ----
  // Keeps the page's own record of its first screen (JSON text the page
  // makes; at most kFirstScreenLimit bytes, else ignored), which the hosts
  // write into the document they serve next time. The file is replaced
  // whole; the last save wins.
  void SaveFirstScreen(const std::string& snapshot);
  // The last record saved, or empty text.
  std::string FirstScreen() const;
  static constexpr size_t kFirstScreenLimit = 512 * 1024;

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
  // Connects notifications to the image cache, the translator and delivery.
  // Called before Start, at most once.
  void linkNotifications(NotificationLinks links);

  // Sends a test notification outside the rate policy: empty text on
  // success, else the failure's text.
  std::string NotifyTest(const std::string& title, const std::string& message, const std::string& imageKey,
                         const std::string& imageURL, const std::string& link);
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
  int loadAllWaiters(bool force) const { return desks_->loadAllWaiters(force); }

 private:
  void tick(const LiveStats& stats);
  // Hands fresh stories to the notification policy, which may raise one
  // notification; runs on the caller's thread until delivery has ended.
  void maybeNotify(const std::vector<Article>& stories);
  notify::NotificationCopy notificationCopy(const std::string& title, const std::string& summary) const;
  bool persianNotifications() const;
  std::string toastFallback() const;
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
  const Clock& clock_;
  Context root_;     // cancelled at shutdown
  TaskGroup tasks_;  // background work, joined at shutdown
  std::unique_ptr<news::Store> store_;
  std::unique_ptr<images::ImageCache> images_;
  std::unique_ptr<reader::ArticleCache> articles_;
  std::unique_ptr<settings::Prefs> prefs_;
  reader::Reader reader_;
  const reader::ImageKeyFetcher imageKeyFetcher_;
  std::shared_ptr<net::HttpClient> client_;  // null: the process-wide feed client
  std::unique_ptr<translate::TranslateCache> translations_;
  std::unique_ptr<translate::Translator> translator_;  // over translations_
  std::unique_ptr<live::Poller> live_;
  std::unique_ptr<DeskLoads> desks_;
  notify::Notifier notifications_;  // the notification policy
  // Set before Start and read-only afterwards.
  std::unique_ptr<notify::Toaster> toaster_;
  notify::NotifyHooks notifyHooks_;
  std::function<notify::NotificationCopy(const std::string&, const std::string&)> translateCopy_;
  std::atomic<bool> refreshing_{false};  // a RefreshNow task runs
  std::atomic<bool> stopped_{false};
  std::atomic<bool> shutDown_{false};

  // Held shared while the host is used, exclusively to set or forget it, so
  // the host is never used after Shutdown.
  mutable SharedMutex hostMu_;
  Host* host_ GUARDED_BY(hostMu_) = nullptr;
};

}  // namespace pelora::app
