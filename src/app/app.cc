/*
 * Builds and connects the program's stores and services: the feed store, picture cache, article
 * cache, preferences, translation cache and translator, the live poller, desk loading and
 * notifications, all under one data folder. The constructor creates them in dependency order and
 * installs default notification links; Start attaches the Host and starts the poller on tasks_,
 * and every later event reaches the page through emit and withHost. Quit cancels root_ and asks
 * the Host to end, while Shutdown, also run by the destructor, drains tasks_, flushes caches and
 * detaches the Host. Calls from the page mostly forward to one component, so the App holds little
 * state of its own.
 */
#include "app/app.h"

#include <algorithm>
#include <filesystem>
#include <semaphore>
#include <set>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/records_json.h"
#include "core/text.h"
#include "net/url.h"
#include "news/catalogue.h"
#include "translate/batch.h"
#include "translate/body.h"

namespace pelora::app {

namespace fs = std::filesystem;

namespace {

// A 16 by 16 RGBA PNG whose every pixel is fully transparent.
constexpr unsigned char kPlaceholderPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0xf3, 0xff, 0x61, 0x00, 0x00, 0x00, 0x12, 0x49,
    0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0x18, 0x05, 0xa3, 0x60, 0x14, 0x8c, 0x02, 0x08, 0x00, 0x00, 0x04, 0x10,
    0x00, 0x01, 0xaf, 0x45, 0x88, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Notification switches are stored as the text "true" or "false" through Prefs::Set.
const char* boolStr(bool v) {
  return v ? "true" : "false";
}

}  // namespace

// Each option left empty falls back to a default: no dataDir uses dataFolder(), no clock uses
// systemClock(), no imageKeyFetcher uses imageKeyFetcher().
App::App(AppOptions options)
    : dataDir_(options.dataDir.empty() ? dataFolder() : options.dataDir),
      clock_(options.clock ? *options.clock : systemClock()),
      reader_(reader::ReaderOptions{options.readerClient, options.resolutionClient, &clock_, {}}),
      imageKeyFetcher_(options.imageKeyFetcher ? std::move(options.imageKeyFetcher) : imageKeyFetcher()),
      client_(options.client),
      notifications_(clock_) {
  // The folders must exist before leftover temporaries are removed and before any cache opens its
  // files.
  makeFolders(dataDir_);
  const std::string feedsDir = joinPath(dataDir_, "feeds");
  const std::string imagesDir = joinPath(dataDir_, "images");
  // Writes that a crash or a kill cut short left their temporary files
  // behind; they go before anything loads. File times come from the
  // system's clock, whatever clock the App was given.
  const Time runStart = systemClock().now();
  // runStart is taken once, so all three folders are judged against the same moment.
  for (const std::string& folder : {dataDir_, feedsDir, imagesDir}) removeLeftoverTemporaries(folder, runStart);
  news::StoreOptions storeOptions;
  storeOptions.dir = feedsDir;
  storeOptions.client = options.client;
  storeOptions.clock = &clock_;
  store_ = std::make_unique<news::Store>(std::move(storeOptions));
  images_ = std::make_unique<images::ImageCache>(images::ImageCacheOptions{imagesDir, options.client, &clock_});
  articles_ = std::make_unique<reader::ArticleCache>(joinPath(dataDir_, "articles.json"), clock_);
  prefs_ = std::make_unique<settings::Prefs>(joinPath(dataDir_, "prefs.json"), &clock_);
  translations_ = std::make_unique<translate::TranslateCache>(joinPath(dataDir_, "translate.json"));
  translate::TranslatorOptions translatorOptions;
  translatorOptions.client = client_.get();
  translatorOptions.clock = &clock_;
  // The translator holds a reference to *translations_, so the cache is built first and must
  // outlive it.
  translator_ = std::make_unique<translate::Translator>(*translations_, std::move(translatorOptions));
  // Polls every 90 seconds until Start applies a stored interval.
  live_ = std::make_unique<live::Poller>(std::chrono::seconds(90), &clock_);
  DeskLoads::Hooks hooks;
  hooks.pushUpdate = [this](const CategoryResult& result) { emit("category_update", json::toJson(result)); };
  // The data-saver preference is read on each call, so a changed setting applies to the next load
  // without rebuilding desks_.
  hooks.dataSaver = [this] { return prefs_->Get().dataSaver; };
  hooks.warm = [this](const std::vector<std::string>& remotes) { images_->Warm(remotes); };
  // desks_ shares the App's store, task group and cancel root, so Shutdown's cancel and wait cover
  // its loads too.
  desks_ = std::make_unique<DeskLoads>(*store_, tasks_, root_, options.loadBudget, std::move(hooks));
  // Installs the default links; a later call with filled-in links replaces the toaster and hooks.
  linkNotifications({});
}

// Any link left empty is filled with the App's own behaviour; the toaster is rebuilt on every
// call.
void App::linkNotifications(NotificationLinks links) {
  // Pictures come from the App's own picture cache unless a test says otherwise.
  if (!links.readImage) links.readImage = [this](const std::string& key) { return images_->Read(key); };
  if (!links.cachedImageKey) {
    // Answers empty text when the picture is not in the cache.
    links.cachedImageKey = [this](const std::string& remote) { return images_->CachedKey(remote).value_or(""); };
  }
  toaster_ = std::make_unique<notify::Toaster>(notify::ToasterOptions{
      .readImage = std::move(links.readImage),
      .lang = [this] { return prefs_->Get().lang; },
      .toastDir = std::move(links.toastDir),
      .iconPath = {},
  });
  notifyHooks_.notificationCopy = [this](const std::string& title, const std::string& summary) {
    return notificationCopy(title, summary);
  };
  notifyHooks_.toastFallback = [this] { return toastFallback(); };
  notifyHooks_.cachedImageKey = std::move(links.cachedImageKey);
  notifyHooks_.sendToast =
      links.sendToast ? std::move(links.sendToast) : [this](const notify::Toast& t) { return toaster_->sendToast(t); };
  if (!links.translateCopy) {
    links.translateCopy = [this](const std::string& title, const std::string& summary) {
      // Translation runs under root_, so a cancelled App also stops notification translation.
      translate::NotificationCopy copy = translate::translateNotificationCopy(root_, *translator_, title, summary);
      return notify::NotificationCopy{std::move(copy.title), std::move(copy.body)};
    };
  }
  translateCopy_ = std::move(links.translateCopy);
}

App::~App() {
  // Safe to reach after an explicit Shutdown, since Shutdown returns at once on its second call.
  Shutdown();
}

// ---- lifecycle ------------------------------------------------------------

void App::Start(Host& host) {
  {
    // host_ is written under hostMu_'s writer lock, as in Shutdown.
    WriterLock lock(hostMu_);
    host_ = &host;
  }
  // A stored interval outside the bounds of SetRefreshInterval is used as it is.
  if (const Settings settings = prefs_->Get(); settings.refreshInterval > 0) {
    live_->setInterval(std::chrono::seconds(settings.refreshInterval));
  }
  // The notification policy starts from the stored preferences before the poller can produce
  // breaking stories.
  notifications_.configure(GetNotification());
  // The poller runs on tasks_ until Stop; each round reports to tick.
  tasks_.spawn([this] { live_->run(root_, *store_, [this](const LiveStats& stats) { tick(stats); }); });
}

void App::Stop() {
  // exchange makes only the first call stop the poller, whether it comes from Quit or Shutdown.
  if (!stopped_.exchange(true)) live_->Stop();
}

void App::Quit() {
  Stop();
  // Cancelling root_ ends running fetches and translations; Quit does not wait for tasks, which
  // Shutdown does.
  root_.cancel();
  withHost([](Host& h) { h.quit(); });
}

void App::Shutdown() {
  if (shutDown_.exchange(true)) return;
  Stop();
  root_.cancel();
  // Closing first refuses new tasks, then waiting lets running ones finish, so none writes after
  // the picture cache stops and the caches flush.
  tasks_.close();
  tasks_.wait();
  images_->stop();
  articles_->flush();  // stories read in the last seconds
  // Translations stored by calls that the shutdown cut short.
  if (translations_->unsaved()) translations_->flush();
  WriterLock lock(hostMu_);
  // Cleared last; emit has already returned early since shutDown_ was set.
  host_ = nullptr;
}

void App::emit(std::string_view event, std::string payloadJson) {
  if (shutDown_) return;
  withHost([&](Host& h) { h.emit(event, std::move(payloadJson)); });
}

// Example: stats with two breaking stories send "breaking" with both, then "live_stats", then
// maybeNotify with copies whose breaking flag is set; with none, only "live_stats" is sent.
void App::tick(const LiveStats& stats) {
  // "breaking" before "live_stats"; the notification decision comes last.
  if (stats.breaking && !stats.breaking->empty()) emit("breaking", json::toJson(*stats.breaking));
  emit("live_stats", json::toJson(stats));
  if (stats.breaking && !stats.breaking->empty()) {
    // stats is const, so the flags are set on a copy.
    std::vector<Article> flagged = *stats.breaking;
    for (Article& a : flagged) a.breaking = true;
    maybeNotify(flagged);
  }
}

void App::maybeNotify(const std::vector<Article>& stories) {
  notify::maybeNotify(notifications_, stories, notifyHooks_);
}

bool App::persianNotifications() const {
  return notify::persianNotifications(prefs_->Get());
}

std::string App::toastFallback() const {
  return notify::toastFallback(prefs_->Get().lang);
}

notify::NotificationCopy App::notificationCopy(const std::string& title, const std::string& summary) const {
  // Without Persian notifications or a translation link, the title and summary pass through
  // unchanged.
  if (!persianNotifications() || !translateCopy_) return {title, summary};
  return translateCopy_(title, summary);
}

// ---- desks ----------------------------------------------------------------

std::string App::AppVersion() const {
  return kVersion;
}

pelora::Bootstrap App::Bootstrap() const {
  pelora::Bootstrap b;
  b.saved = prefs_->SavedList();
  b.read = prefs_->ReadList();
  b.version = kVersion;
  b.appName = kAppName;
  // Every desk is listed with a count of 0; only desks with sources add to the totals. Example:
  // desks of 3 and 4 sources, where only the first has a stored copy with 2 sources ok, give
  // sourcesAll 7 and sourcesUp 2.
  for (const Category& desk : news::catalogue().categories) {
    b.categories.push_back(CategoryInfo{desk.id, desk.name, desk.icon, desk.accent, desk.order, desk.layout, 0});
    if (desk.sources.empty()) continue;
    b.sourcesAll += static_cast<int>(desk.sources.size());
    if (auto entry = store_->Stale(desk.id)) b.sourcesUp += news::countOK(entry->status);
  }
  // Stable, so desks with equal order keep catalogue order.
  std::stable_sort(b.categories.begin(), b.categories.end(),
                   [](const CategoryInfo& a, const CategoryInfo& c) { return a.order < c.order; });
  b.settings = prefs_->Get();
  for (const Article& a : b.saved) b.savedMeta[a.id] = true;
  for (const std::string& id : b.read) b.readMeta[id] = true;
  b.ticker = live::TickerArticles(*store_);
  return b;
}

CategoryResult App::LoadCategory(const std::string& id, bool force) {
  return desks_->LoadCategory(id, force);
}

std::map<std::string, CategoryResult> App::LoadAll(bool force) {
  return desks_->LoadAll(force);
}

CategoryResult App::SearchNews(const std::string& query) {
  return desks_->SearchNews(query);
}

std::vector<Article> App::Ticker() const {
  return live::TickerArticles(*store_);
}

LiveStats App::LiveStatsNow() const {
  return live_->snapshot();
}

void App::SetRefreshInterval(int sec) {
  // A value outside the bounds is stored and applied as the nearest bound.
  const int seconds = std::clamp(sec, kMinRefreshSeconds, kMaxRefreshSeconds);
  prefs_->SetRefreshInterval(seconds);
  live_->setInterval(std::chrono::seconds(seconds));
}

void App::RefreshNow() {
  // A call while a refresh runs joins it: that refresh fetches and pushes
  // what this one would.
  if (refreshing_.exchange(true)) return;
  const bool started = tasks_.spawn([this] {
    // The destructor clears the flag on every way out of the task, so a later RefreshNow can start
    // again.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{refreshing_};
    if (const Category* desk = news::findCategory("live")) {
      CategoryResult result = store_->Fetch(root_, *desk, false);
      if (!result.articles.empty()) {
        // At most kRefreshNowBreaking of the live desk's stories are pushed as breaking, taken
        // from the front.
        const size_t n = std::min(result.articles.size(), kRefreshNowBreaking);
        emit("breaking", json::toJson(std::vector<Article>(result.articles.begin(), result.articles.begin() + n)));
      }
    }
    if (const Category* desk = news::findCategory("home")) {
      CategoryResult result = store_->Fetch(root_, *desk, false);
      // Home stories go to the notification policy, which decides whether any toast is sent.
      if (!result.articles.empty()) maybeNotify(result.articles);
    }
  });
  // When tasks_ refuses the task, as after Shutdown closed it, the flag is cleared, otherwise no
  // refresh could ever start again.
  if (!started) refreshing_ = false;
}

std::string App::ImagePlaceholder() const {
  return std::string(reinterpret_cast<const char*>(kPlaceholderPNG), sizeof kPlaceholderPNG);
}

// ---- window ---------------------------------------------------------------

void App::WinMinimize() {
  withHost([](Host& h) { h.minimise(); });
}

void App::WinMaximize() {
  withHost([](Host& h) { h.toggleMaximise(); });
}

void App::WinClose() {
  withHost([](Host& h) { h.close(); });
}

bool App::WindowIsMaximised() {
  bool maximised = false;
  withHost([&](Host& h) { maximised = h.isMaximised(); });
  return maximised;
}

void App::WinShowFromTray() {
  withHost([](Host& h) { h.show(); });
}

void App::WinQuit() {
  Quit();
}

void App::OpenExternal(const std::string& target) {
  // Targets that fail net::hasPrefixHTTP are dropped without a word to the caller.
  if (!net::hasPrefixHTTP(target)) return;
  withHost([&](Host& h) { h.openExternal(target); });
}

// ---- reader -----------------------------------------------------------------

ArticleRead App::OpenArticle(const std::string& target) {
  return OpenArticleWithTitle(target, "", "");
}

ArticleRead App::OpenArticleWithTitle(const std::string& target, const std::string& title,
                                      const std::string& sourceURL) {
  // An empty target fails at once with the badLink code and never reaches the cache or the reader.
  if (target.empty()) {
    ArticleRead bad;
    bad.error = "That link cannot be opened.";
    bad.errorCode = "badLink";
    return bad;
  }
  // A cached read answers without any fetch.
  if (auto cached = articles_->get(target)) return *cached;
  // Lets the reader turn a headline into a direct link from the stored feeds.
  const reader::Resolver resolveDirect = [this](const std::string& headline) {
    return store_->ResolveDirect(headline);
  };
  ArticleRead read = reader_.extractArticle(root_, target, title, resolveDirect, sourceURL, imageKeyFetcher_);
  // Whatever extractArticle answers, errors included, is handed to the cache under this target.
  articles_->put(target, read);
  return read;
}

// ---- library, read marks and settings ----------------------------------------

void App::SaveFirstScreen(const std::string& snapshot) {
  // A snapshot over kFirstScreenLimit is dropped, leaving the previous one in place; a failed
  // write is ignored.
  if (snapshot.size() > kFirstScreenLimit) return;
  (void)writeFileAtomic(joinPath(dataDir_, "first-screen.json"), snapshot);
}

std::string App::FirstScreen() const {
  // A missing, unreadable or oversized file answers empty text.
  auto text = readFileLimited(joinPath(dataDir_, "first-screen.json"), kFirstScreenLimit);
  return text ? *text : std::string();
}

void App::SaveArticle(const Article& article) {
  prefs_->Save(article);
}
void App::UnsaveArticle(const std::string& id) {
  prefs_->Unsave(id);
}
std::vector<Article> App::ListSaved() const {
  return prefs_->SavedList();
}
void App::MarkRead(const std::string& id) {
  prefs_->MarkRead(id);
}
void App::ClearRead() {
  prefs_->ClearRead();
}
Settings App::GetSettings() const {
  return prefs_->Get();
}
void App::SetSetting(const std::string& key, const std::string& value) {
  prefs_->Set(key, value);
}

NotifySettings App::GetNotification() const {
  NotifySettings n;
  n.enabled = prefs_->GetBool("notifyEnabled", false);
  n.breakingOnly = prefs_->GetBool("notifyBreakingOnly", true);
  n.minInterval = prefs_->GetInt("notifyMinInterval", 5);
  n.maxPerDay = prefs_->GetInt("notifyMaxPerDay", 12);
  return n;
}

void App::SetNotification(bool enabled, bool breakingOnly, int minInterval, int maxPerDay) {
  // The running policy first; a gap or ceiling of 0 or less runs as 1 but is
  // not stored (the store keeps its previous value).
  notifications_.configure(NotifySettings{enabled, breakingOnly, minInterval, maxPerDay});
  // Stored as text, read back by GetNotification with its defaults of false, true, 5 and 12.
  prefs_->Set("notifyEnabled", boolStr(enabled));
  prefs_->Set("notifyBreakingOnly", boolStr(breakingOnly));
  prefs_->Set("notifyMinInterval", std::to_string(minInterval));
  prefs_->Set("notifyMaxPerDay", std::to_string(maxPerDay));
}

std::string App::NotifyTest(const std::string& title, const std::string& message, const std::string& imageKey,
                            const std::string& imageURL, const std::string& link) {
  const notify::Toast toast{title, message, imageKey, imageURL, link};
  // An empty answer means the toast was sent; otherwise the answer is the error's message.
  if (auto sent = notifyHooks_.sendToast(toast); !sent) {
    logf("peloranews: test notification failed: {}", sent.error().message);
    return sent.error().message;
  }
  return {};
}

std::vector<pelora::SourceHealth> App::SourceHealth() const {
  const auto& desks = news::catalogue().categories;
  // One stored copy per desk, fetched once, in catalogue order, so statusFor scans the same list
  // for every source.
  std::vector<std::shared_ptr<const news::CacheEntry>> stored;
  stored.reserve(desks.size());
  for (const Category& desk : desks) stored.push_back(store_->Stale(desk.id));

  // The last known status of a source: the first desk, in catalogue order,
  // whose stored copy holds one.
  auto statusFor = [&](const std::string& sourceId) -> const FeedStatus* {
    for (const auto& entry : stored) {
      if (!entry) continue;
      for (const FeedStatus& st : entry->status) {
        if (st.sourceId == sourceId) return &st;
      }
    }
    return nullptr;
  };

  std::vector<pelora::SourceHealth> list;
  std::set<std::string> taken;
  for (const Category& desk : desks) {
    for (const SourceRef& src : desk.sources) {
      // A source on several desks is listed once, from the first desk that names it.
      if (!taken.insert(src->id).second) continue;
      pelora::SourceHealth h;
      h.id = src->id;
      h.name = src->name;
      h.url = src->url;
      h.hasImage = src->hasImage;
      // A source with no stored status keeps the fields' defaults.
      if (const FeedStatus* st = statusFor(src->id)) {
        h.ok = st->ok;
        h.count = st->count;
        h.error = st->error;
        h.tookMs = st->tookMs;
      }
      list.push_back(std::move(h));
    }
  }
  // Working sources first, then by name: "B" ok, "A" failing and "C" ok order as B, C, A.
  std::stable_sort(list.begin(), list.end(), [](const pelora::SourceHealth& a, const pelora::SourceHealth& b) {
    if (a.ok != b.ok) return a.ok;
    return a.name < b.name;
  });
  return list;
}

std::map<std::string, int64_t> App::CacheInfo() const {
  int64_t files = 0;
  int64_t bytes = 0;
  std::error_code ec;
  // An error opening or advancing the walk ends it with the counts so far; a missing folder counts
  // 0 files and 0 bytes.
  fs::recursive_directory_iterator it(images_->dir(), fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    // Entries that are not regular files, or whose type or size cannot be read, are skipped rather
    // than ending the walk.
    if (!it->is_regular_file(entryError) || entryError) continue;
    const auto size = it->file_size(entryError);
    if (entryError) continue;
    ++files;
    bytes += static_cast<int64_t>(size);
  }
  return {{"feeds", static_cast<int64_t>(store_->size())}, {"imageBytes", bytes}, {"images", files}};
}

Result<void> App::RebuildCache() {
  // The index goes with the folder (in memory and on disk): otherwise every
  // old key would still count as stored, nothing would be downloaded again
  // and every picture would stay a fallback tile until the next start.
  images_->clear();
  // Always answers success; clear reports nothing back.
  return {};
}

// ---- translation ----------------------------------------------------------

std::vector<std::string> App::TranslateBatch(const std::vector<std::string>& texts, const std::string& target) {
  // All translation calls run under root_, so Quit and Shutdown cancel them.
  return translate::translateBatch(root_, *translator_, texts, target);
}

ReaderTranslation App::TranslateReader(const std::string& title, const std::string& description,
                                       const std::string& body, const std::string& target) {
  return translate::translateReader(root_, *translator_, title, description, body, target);
}

std::string App::TranslateArticle(const std::string& body, const std::string& target) {
  return translate::translateArticle(root_, *translator_, body, target);
}

}  // namespace pelora::app
