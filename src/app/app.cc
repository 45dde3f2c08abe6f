#include "app/app.h"

#include <algorithm>
#include <filesystem>
#include <semaphore>
#include <set>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/paths.h"
#include "core/records_json.h"
#include "core/text.h"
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

const char* boolStr(bool v) {
  return v ? "true" : "false";
}

}  // namespace

bool hasPrefixHTTP(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

App::App(AppOptions options)
    : dataDir_(options.dataDir.empty() ? dataFolder() : options.dataDir),
      imagesDir_(joinPath(dataDir_, "images")),
      clock_(options.clock ? *options.clock : systemClock()),
      loadBudget_(options.loadBudget),
      client_(options.client) {
  makeFolders(dataDir_);
  news::StoreOptions storeOptions;
  storeOptions.dir = joinPath(dataDir_, "feeds");
  storeOptions.client = options.client;
  storeOptions.clock = &clock_;
  store_ = std::make_unique<news::Store>(std::move(storeOptions));
  // The image cache keeps its pictures here; the folder exists from the start.
  makeFolders(imagesDir_);
  prefs_ = std::make_unique<settings::Prefs>(joinPath(dataDir_, "prefs.json"), &clock_);
  translations_ = std::make_unique<translate::TranslateCache>(joinPath(dataDir_, "translate.json"));
  translate::TranslatorOptions translatorOptions;
  translatorOptions.client = client_.get();
  translatorOptions.clock = &clock_;
  translator_ = std::make_unique<translate::Translator>(*translations_, std::move(translatorOptions));
  live_ = std::make_unique<live::Poller>(std::chrono::seconds(90), &clock_);
}

App::~App() {
  Shutdown();
}

// ---- lifecycle ------------------------------------------------------------

void App::Start(Host& host) {
  {
    WriterLock lock(hostMu_);
    host_ = &host;
  }
  // A stored interval outside the bounds of SetRefreshInterval is used as it is.
  if (const Settings settings = prefs_->Get(); settings.refreshInterval > 0) {
    live_->setInterval(std::chrono::seconds(settings.refreshInterval));
  }
  tasks_.spawn([this] { live_->run(root_, *store_, [this](const LiveStats& stats) { tick(stats); }); });
}

void App::Stop() {
  if (!stopped_.exchange(true)) live_->Stop();
}

void App::Quit() {
  Stop();
  root_.cancel();
  withHost([](Host& h) { h.quit(); });
}

void App::Shutdown() {
  if (shutDown_.exchange(true)) return;
  Stop();
  root_.cancel();
  tasks_.close();
  tasks_.wait();
  // Translations stored by calls that the shutdown cut short.
  if (translations_->unsaved()) translations_->flush();
  WriterLock lock(hostMu_);
  host_ = nullptr;
}

void App::emit(std::string_view event, std::string payloadJson) {
  if (shutDown_) return;
  withHost([&](Host& h) { h.emit(event, std::move(payloadJson)); });
}

void App::tick(const LiveStats& stats) {
  // "breaking" before "live_stats"; the notification decision comes last.
  if (stats.breaking && !stats.breaking->empty()) emit("breaking", json::toJson(*stats.breaking));
  emit("live_stats", json::toJson(stats));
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
  for (const Category& desk : news::catalogue().categories) {
    b.categories.push_back(CategoryInfo{desk.id, desk.name, desk.icon, desk.accent, desk.order, desk.layout, 0});
    if (desk.sources.empty()) continue;
    b.sourcesAll += static_cast<int>(desk.sources.size());
    if (auto entry = store_->Stale(desk.id)) b.sourcesUp += news::countOK(entry->status);
  }
  std::stable_sort(b.categories.begin(), b.categories.end(),
                   [](const CategoryInfo& a, const CategoryInfo& c) { return a.order < c.order; });
  b.settings = prefs_->Get();
  for (const Article& a : b.saved) b.savedMeta[a.id] = true;
  for (const std::string& id : b.read) b.readMeta[id] = true;
  b.ticker = live::TickerArticles(*store_);
  return b;
}

CategoryResult App::LoadCategory(const std::string& id, bool force) {
  const Category* desk = news::findCategory(id);
  if (desk == nullptr) {
    CategoryResult unknown;
    unknown.category = id;
    unknown.offline = true;
    return unknown;
  }
  return categoryFlights_.share(id, [&] { return loadCategoryInto(id, *desk, force); }).value;
}

CategoryResult App::loadCategoryInto(const std::string& id, const Category& desk, bool force) {
  if (!force) {
    auto stored = store_->Stale(id);
    if (stored && !stored->articles.empty()) {
      if (!store_->Cached(id).second) tasks_.spawn([this, desk] { backgroundRefresh(desk); });
      CategoryResult result = news::categoryResult(id, *stored);
      warmImages(result.articles);
      return result;
    }
  }
  news::BudgetResult first = store_->FetchBudget(root_, desk, false, loadBudget_);
  if (!first.remaining.empty()) {
    tasks_.spawn([this, desk, remaining = std::move(first.remaining)] { finishCategory(desk, remaining); });
  }
  warmImages(first.result.articles);
  return std::move(first.result);
}

void App::backgroundRefresh(const Category& desk) {
  news::BudgetResult all = store_->FetchBudget(root_, desk, false, Duration::zero());
  // Sources are left over only when the context ended early.
  if (!all.remaining.empty()) finishCategory(desk, all.remaining);
}

void App::finishCategory(const Category& desk, const std::vector<SourceRef>& sources) {
  CategoryResult result = store_->FetchRemaining(root_, desk, sources);
  if (result.articles.empty()) return;
  warmImages(result.articles);
  if (root_.done()) return;  // shutting down: nobody is listening any more
  emit("category_update", json::toJson(result));
}

void App::warmImages(const std::vector<Article>& stories) const {
  if (prefs_->Get().dataSaver) return;
  std::vector<std::string> remotes;
  for (const Article& a : stories) {
    if (a.hasImage) remotes.push_back(a.image);
  }
  // The image cache downloads these in the background once it exists.
  (void)remotes;
}

std::map<std::string, CategoryResult> App::LoadAll(bool force) {
  // A call while another with the same `force` runs shares its answer.
  return loadAllFlights_.share(force, [&] { return loadAll(force); }).value;
}

std::map<std::string, CategoryResult> App::loadAll(bool force) {
  std::counting_semaphore<4> slots(4);
  Mutex mu;
  std::map<std::string, CategoryResult> answer;
  std::vector<std::thread> workers;
  for (const Category& desk : news::catalogue().categories) {
    if (desk.id == "home" || desk.id == "live") continue;
    workers.emplace_back([&, d = &desk] {
      slots.acquire();
      CategoryResult result = store_->Fetch(root_, *d, !force);
      slots.release();
      MutexLock lock(mu);
      answer[d->id] = std::move(result);
    });
  }
  for (auto& w : workers) w.join();
  return answer;
}

CategoryResult App::SearchNews(const std::string& query) {
  const std::string q(text::trimUnicode(query));
  if (q.empty()) {
    CategoryResult blank;
    blank.category = "search";
    return blank;
  }
  Category desk;
  desk.id = "search";
  desk.search = q;
  desk.when = "2d";
  auto source = std::make_shared<Source>();
  source->id = "gnews.search";
  source->name = "Google News";
  source->url = news::gnewsURL("", q, "2d");
  source->kind = FeedKind::gsearch;
  source->weight = 40;
  source->when = "2d";
  desk.sources = {std::move(source)};
  CategoryResult result = store_->Fetch(root_, desk, false);
  // A search warms its pictures whatever the data saver says; the image cache
  // takes them once it exists.
  return result;
}

std::vector<Article> App::Ticker() const {
  return live::TickerArticles(*store_);
}

LiveStats App::LiveStatsNow() const {
  return live_->snapshot();
}

void App::SetRefreshInterval(int sec) {
  const int seconds = std::clamp(sec, kMinRefreshSeconds, kMaxRefreshSeconds);
  prefs_->SetRefreshInterval(seconds);
  live_->setInterval(std::chrono::seconds(seconds));
}

void App::RefreshNow() {
  // A call while a refresh runs joins it: that refresh fetches and pushes
  // what this one would.
  if (refreshing_.exchange(true)) return;
  const bool started = tasks_.spawn([this] {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{refreshing_};
    if (const Category* desk = news::findCategory("live")) {
      CategoryResult result = store_->Fetch(root_, *desk, false);
      if (!result.articles.empty()) {
        const size_t n = std::min(result.articles.size(), kRefreshNowBreaking);
        emit("breaking", json::toJson(std::vector<Article>(result.articles.begin(), result.articles.begin() + n)));
      }
    }
    if (const Category* desk = news::findCategory("home")) {
      CategoryResult result = store_->Fetch(root_, *desk, false);
      // The notification policy receives these stories once it exists.
      (void)result;
    }
  });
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
  if (!hasPrefixHTTP(target)) return;
  withHost([&](Host& h) { h.openExternal(target); });
}

// ---- library, read marks and settings ----------------------------------------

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
  // The notification policy is configured here first once it exists.
  prefs_->Set("notifyEnabled", boolStr(enabled));
  prefs_->Set("notifyBreakingOnly", boolStr(breakingOnly));
  prefs_->Set("notifyMinInterval", std::to_string(minInterval));
  prefs_->Set("notifyMaxPerDay", std::to_string(maxPerDay));
}

std::vector<pelora::SourceHealth> App::SourceHealth() const {
  const auto& desks = news::catalogue().categories;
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
      if (!taken.insert(src->id).second) continue;
      pelora::SourceHealth h;
      h.id = src->id;
      h.name = src->name;
      h.url = src->url;
      h.hasImage = src->hasImage;
      if (const FeedStatus* st = statusFor(src->id)) {
        h.ok = st->ok;
        h.count = st->count;
        h.error = st->error;
        h.tookMs = st->tookMs;
      }
      list.push_back(std::move(h));
    }
  }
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
  fs::recursive_directory_iterator it(imagesDir_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || entryError) continue;
    const auto size = it->file_size(entryError);
    if (entryError) continue;
    ++files;
    bytes += static_cast<int64_t>(size);
  }
  return {{"feeds", static_cast<int64_t>(store_->size())}, {"imageBytes", bytes}, {"images", files}};
}

Result<void> App::RebuildCache() {
  if (!imagesDir_.empty()) {
    std::error_code ec;
    fs::remove_all(imagesDir_, ec);
    fs::create_directories(imagesDir_, ec);
  }
  return {};
}

// ---- translation ----------------------------------------------------------

std::vector<std::string> App::TranslateBatch(const std::vector<std::string>& texts, const std::string& target) {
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
