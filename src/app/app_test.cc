// The application object's own rules: unknown desks, blank searches, interval
// clamping, "Refresh now", the source health list, cache information, picture
// keys and warming, the external-address rule and the notification defaults. The network is a fake
// that refuses every request and counts them.
#include "app/app.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge.h"
#include "core/files.h"
#include "core/records_json.h"
#include "images/image_key.h"
#include "news/catalogue.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"
#include "translate/test_providers.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;

// Test double for the network: every send fails with "connection refused" and bumps a counter, so
// a test can prove a path made no request by checking that the count stayed at zero. The counter
// is atomic because the App's background tasks may send from several threads at once.
class RefusingClient : public net::HttpClient {
 public:
  Result<net::Response> send(const Context&, const net::Request&, const net::BodySink&) override {
    ++requests;
    return fail("connection refused");
  }
  std::atomic<int> requests{0};
};

// Host double that keeps every pushed event and every opened address in order, under one mutex.
// The window calls do nothing, and isMaximised always answers false.
class RecordingHost : public Host {
 public:
  Result<void> open() override { return {}; }
  void run() override {}
  void quit() override {}
  // Each push wakes every waiter in await. The waiters then scan the whole event list again rather
  // than only the new entry.
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu);
    events.emplace_back(event, std::move(payload));
    cv.notify_all();
  }
  void centre() override {}
  void minimise() override {}
  void toggleMaximise() override {}
  bool isMaximised() override { return false; }
  void show() override {}
  void close() override {}
  void openExternal(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu);
    opened.push_back(url);
  }

  // Waits until an event named `name` has been pushed; answers its payloads.
  std::vector<std::string> await(const std::string& name) {
    // The predicate rebuilds the list from all events on each wake, so the answer holds every
    // payload of that name pushed so far, not only new ones. If none arrives within 20 seconds,
    // the wait ends and the list may be empty, which is why callers assert on its size.
    std::unique_lock<std::mutex> lock(mu);
    std::vector<std::string> payloads;
    cv.wait_for(lock, std::chrono::seconds(20), [&] {
      payloads.clear();
      for (const auto& [event, payload] : events) {
        if (event == name) payloads.push_back(payload);
      }
      return !payloads.empty();
    });
    return payloads;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> opened;
};

Article story(int n, Time published) {
  Article a;
  a.id = std::to_string(1000 + n);
  a.title = "Story number " + std::to_string(n) + " of the day";
  a.link = "https://example.com/" + std::to_string(n);
  a.source = "Example";
  a.sourceId = "example.world";
  a.published = published;
  a.category = "live";
  return a;
}

class AppTest : public ::testing::Test {
 protected:
  // The desk folder must exist before storeDesk writes into it, because the App is built lazily,
  // only after the stored copies are in place.
  void SetUp() override { fs::create_directories(dir_ / "feeds"); }

  // Writes a desk's stored copy before the App loads it.
  void storeDesk(const std::string& desk, const news::CacheEntry& entry) {
    // Writes the same shape the App reads at load: articles, status and the fetch time as RFC 3339
    // text. A failed write aborts only this helper, not the calling test.
    std::string jsonText = "{\"articles\":" + json::toJson(entry.articles) +
                           ",\"status\":" + json::toJson(entry.status) + ",\"fetched\":\"" + entry.fetched.rfc3339() +
                           "\"}";
    ASSERT_TRUE(writeFileAtomic((dir_ / "feeds" / (desk + ".json")).string(), jsonText));
  }

  App& app() {
    // Built on first use, so a test can store desks first. After app_.reset(), the next call
    // builds a fresh App over the same folder, which acts as a restart.
    if (!app_) app_ = std::make_unique<App>(AppOptions{.dataDir = dir_.string(), .client = client_});
    return *app_;
  }

  testing::TempFolder folder_{"pelora-app"};
  const fs::path dir_ = folder_.path();
  std::shared_ptr<RefusingClient> client_ = std::make_shared<RefusingClient>();
  // The host outlives the App (declared before it), as in the program: the
  // App's background work may push until the App has shut down.
  RecordingHost host_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, UnknownDeskAnswersOfflineAndFetchesNothing) {
  // An id that names no desk answers an empty, offline record with the zero time and zero counts,
  // rather than an error.
  CategoryResult r = app().LoadCategory("no-such-desk", true);
  EXPECT_EQ(json::toJson(r), R"({"category":"no-such-desk","articles":[],"status":[],"fetched":"0001-01-01T00:00:00Z",)"
                             R"("fromDisk":false,"offline":true,"live":0,"total":0,"elapsed":0})");
  // An unknown desk must not reach the network, not even with force set.
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(AppTest, BlankSearchAnswersEmptyWithoutNetwork) {
  // Only whitespace counts as blank here, including tabs, newlines and the ideographic space
  // U+3000. Each blank query must answer the empty "search" record without going offline.
  for (const char* query : {"", "   ", " \t\n ", "\u3000"}) {
    CategoryResult r = app().SearchNews(query);
    EXPECT_EQ(r.category, "search") << query;
    EXPECT_TRUE(r.articles.empty());
    EXPECT_TRUE(r.status.empty());
    EXPECT_FALSE(r.offline);
  }
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(AppTest, RefreshIntervalIsClampedStoredAndApplied) {
  struct Case {
    int given, applied;
  } cases[] = {{10, 30}, {5000, 1800}, {-1, 30}, {30, 30}, {45, 45}, {1800, 1800}};
  for (const auto& c : cases) {
    app().SetRefreshInterval(c.given);
    EXPECT_EQ(app().GetSettings().refreshInterval, c.applied) << c.given;
    // The poller's own interval must match the stored one, which shows that the value was applied
    // and not only saved.
    EXPECT_EQ(app().LiveStatsNow().interval, c.applied) << c.given;
  }
  // The stored value survives a restart.
  app_.reset();
  // The fresh App reads the last stored interval, 1800, from the preference file.
  EXPECT_EQ(app().GetSettings().refreshInterval, 1800);
}

TEST_F(AppTest, RefreshNowPushesTheFirstTenLiveStories) {
  // Three hours old: the poller, which runs too, never reports them itself.
  const Time old = systemClock().now() - std::chrono::hours(3);
  news::CacheEntry live;
  // Story i is i minutes older than `old`, so the stored list runs from newest to oldest: 25
  // stories, of which the first kRefreshNowBreaking (10) are expected.
  for (int i = 0; i < 25; ++i) live.articles.push_back(story(i, old - std::chrono::minutes(i)));
  // The status record is, in order: source id, name, working, story count, error text and time
  // taken in milliseconds.
  live.status.push_back({"example.world", "Example", true, 25, "", 40});
  live.fetched = old;
  storeDesk("live", live);

  RecordingHost& host = host_;
  // Start launches the poller's first poll. Its feeds are refused, so the stored stories are all
  // the App has.
  app().Start(host);
  app().RefreshNow();
  // Exactly one "breaking" push is expected, carrying the first ten stored stories in their stored
  // order.
  const auto pushed = host.await("breaking");
  ASSERT_EQ(pushed.size(), 1u);
  auto list = json::decode<std::vector<Article>>(pushed[0]);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ((*list)[i].id, live.articles[i].id);
}

// Holds every request until opened; counts them.
class GatedClient : public net::HttpClient {
 public:
  // Counts each request, then blocks until open() is called or the request's context is cancelled,
  // and fails either way. The cancel callback takes the mutex before notifying. If cancellation
  // lands between the predicate check and the wait, the callback therefore waits until the waiter
  // has released the mutex, so the wake-up is not lost.
  Result<net::Response> send(const Context& ctx, const net::Request&, const net::BodySink&) override {
    ++requests;
    auto wake = ctx.onCancel([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return open_ || ctx.done(); });
    return fail("connection refused");
  }
  // Releases every held request and every later one, because open_ never goes back to false.
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::atomic<int> requests{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Sums the source counts of the catalogue's desks whose id is in `only` (when except is false) or
// is not in it (when except is true). For example, sourcesOf({"home","live"}, true) counts every
// desk but those two.
size_t sourcesOf(std::initializer_list<std::string> only, bool except) {
  size_t n = 0;
  for (const Category& desk : news::catalogue().categories) {
    const bool named = std::find(only.begin(), only.end(), desk.id) != only.end();
    if (named != except) n += desk.sources.size();
  }
  return n;
}

// A request count equal to one fetch per source proves that overlapping refreshes and LoadAll
// calls were merged, not repeated.
TEST(AppConcurrency, RefreshesAndLoadAllsThatOverlapShareOneFetch) {
  testing::TempFolder folder("pelora-app");
  auto client = std::make_shared<GatedClient>();
  App app(AppOptions{.dataDir = folder.str(), .client = client});

  // Fifty refreshes while the first one waits on the network: one refresh.
  for (int i = 0; i < 50; ++i) app.RefreshNow();
  // Five LoadAll calls of each kind at once: one fetch of every desk per kind.
  std::vector<std::future<std::map<std::string, CategoryResult>>> loads;
  // Even i asks for a forced load and odd i for an unforced one, giving five callers of each kind.
  for (int i = 0; i < 10; ++i) {
    loads.push_back(std::async(std::launch::async, [&app, i] { return app.LoadAll(i % 2 == 0); }));
  }
  // The expected total is the refresh's home and live sources once, plus every other desk's
  // sources once for each kind of LoadAll.
  const size_t live = sourcesOf({"live"}, false), home = sourcesOf({"home"}, false);
  const size_t rest = sourcesOf({"home", "live"}, true);
  while (app.loadAllWaiters(true) < 4 || app.loadAllWaiters(false) < 4) std::this_thread::yield();
  // Nothing can finish before this point: four waiters per kind means the fifth caller of each
  // kind is running the shared load and is held at the gate.
  client->open();
  // Each LoadAll answer covers every catalogue desk but two.
  for (auto& l : loads) EXPECT_EQ(l.get().size(), news::catalogue().categories.size() - 2);
  // Shutdown joins the refresh task, so all of its requests are counted before the check below.
  app.Shutdown();
  EXPECT_EQ(client->requests, static_cast<int>(live + home + 2 * rest));
}

// Background work and the host: a refresh waiting on the network when the
// program ends is cut short and joined, and pushes nothing once Shutdown has
// returned; nor does a refresh asked for afterwards.
class AppShutdownConcurrency : public AppTest {};

// The gated request keeps the refresh running until Shutdown cancels it. Anything the refresh
// pushed after that point would show up as extra events.
TEST_F(AppShutdownConcurrency, ARefreshCutShortPushesNothingAfterShutdown) {
  news::CacheEntry live;
  for (int i = 0; i < 3; ++i) live.articles.push_back(story(i, systemClock().now() - std::chrono::minutes(50)));
  live.fetched = systemClock().now() - std::chrono::hours(1);
  // With its feeds cut short, a refresh would fall back to these stored stories and push them.
  storeDesk("live", live);  // what a cut-short refresh would push
  auto client = std::make_shared<GatedClient>();
  app_ = std::make_unique<App>(AppOptions{.dataDir = dir_.string(), .client = client});
  RecordingHost& host = host_;
  app().Start(host);
  app().RefreshNow();
  while (client->requests == 0) std::this_thread::yield();
  // Cancelling the root context wakes the gated send through ctx.done(), so the refresh ends and
  // is joined here.
  app().Shutdown();
  // Snapshot of everything pushed before Shutdown returned. Nothing may be added to it afterwards.
  const size_t pushed = [&] {
    std::lock_guard<std::mutex> lock(host.mu);
    return host.events.size();
  }();
  app().RefreshNow();  // its stored live desk would be pushed as "breaking"
  // Opening the gate lets any request started after Shutdown complete. It must still push nothing.
  client->open();
  // Destroying the App runs Shutdown a second time and joins whatever the late refresh started,
  // before the count is read.
  app_.reset();
  std::lock_guard<std::mutex> lock(host.mu);
  EXPECT_EQ(host.events.size(), pushed);
}

TEST_F(AppTest, SourceHealthListsEverySourceOnceWorkingFirstWithTheFirstDesksStatus) {
  // A source read by two desks: the earlier desk in catalogue order decides.
  const auto& desks = news::catalogue().categories;
  std::string shared, firstDesk, laterDesk;
  std::map<std::string, std::string> deskOf;
  // Records each source's first desk in catalogue order and picks the first source that appears
  // under two different desks. A source listed twice within one desk is not picked.
  for (const Category& desk : desks) {
    for (const SourceRef& src : desk.sources) {
      auto [it, fresh] = deskOf.emplace(src->id, desk.id);
      if (!fresh && shared.empty() && it->second != desk.id) {
        shared = src->id;
        firstDesk = it->second;
        laterDesk = desk.id;
      }
    }
  }
  // The test depends on the real catalogue having at least one shared source.
  ASSERT_FALSE(shared.empty()) << "the catalogue has no source read by two desks";
  const std::string sharedName = news::catalogue().sources.at(shared)->name;

  news::CacheEntry early, later;
  early.articles.push_back(story(1, systemClock().now()));
  // The earlier desk reports the shared source as failing after 120 ms; the later desk reports it
  // as working with 9 stories. The earlier report is expected to win.
  early.status.push_back({shared, sharedName, false, 0, "http 503 from somewhere", 120});
  later.articles.push_back(story(2, systemClock().now()));
  later.status.push_back({shared, sharedName, true, 9, "", 80});
  // One more working source, only in the later desk's copy.
  const SourceRef& other = *std::find_if(desks[0].sources.begin(), desks[0].sources.end(),
                                         [&](const SourceRef& s) { return s->id != shared; });
  later.status.push_back({other->id, other->name, true, 4, "", 30});
  storeDesk(firstDesk, early);
  storeDesk(laterDesk, later);

  auto health = app().SourceHealth();
  std::set<std::string> ids;
  // insert answers false for an id already seen, which would mean the list holds a source twice.
  for (const auto& h : health) EXPECT_TRUE(ids.insert(h.id).second) << "twice: " << h.id;
  // One entry per distinct source in the catalogue, whether or not any desk copy reports on it.
  EXPECT_EQ(ids.size(), deskOf.size());

  auto it = std::find_if(health.begin(), health.end(), [&](const auto& h) { return h.id == shared; });
  ASSERT_NE(it, health.end());
  EXPECT_FALSE(it->ok);
  EXPECT_EQ(it->error, "http 503 from somewhere");
  EXPECT_EQ(it->tookMs, 120);

  // Working entries first; each group by name in byte order.
  ASSERT_TRUE(health[0].ok);
  EXPECT_EQ(health[0].id, other->id);
  EXPECT_EQ(health[0].count, 4);
  // Checks adjacent pairs: within a group of equal `ok`, names must not decrease in byte order,
  // and a failing entry may never come before a working one.
  for (size_t i = 1; i < health.size(); ++i) {
    if (health[i - 1].ok == health[i].ok) {
      EXPECT_LE(health[i - 1].name, health[i].name) << i;
    }
    EXPECT_FALSE(!health[i - 1].ok && health[i].ok) << i;
  }
}

TEST_F(AppTest, CacheInfoCountsImageFilesAndRebuildEmptiesTheFolder) {
  news::CacheEntry entry;
  entry.articles.push_back(story(1, systemClock().now()));
  storeDesk("world", entry);
  storeDesk("search", entry);
  const fs::path images = dir_ / "images";
  fs::create_directories(images / "nested");
  // Each temporary stream is flushed and closed at the end of its statement, so both files exist
  // before CacheInfo runs.
  std::ofstream(images / "index.json") << "{}";                       // 2 bytes
  std::ofstream(images / "nested" / "abc") << std::string(100, 'x');  // 100 bytes

  // "feeds" counts the two stored desk files. "images" counts every file under the picture folder,
  // nested ones and the index included, and "imageBytes" sums their sizes: 2 + 100 = 102.
  EXPECT_EQ(app().CacheInfo(), (std::map<std::string, int64_t>{{"feeds", 2}, {"imageBytes", 102}, {"images", 2}}));
  EXPECT_TRUE(app().RebuildCache());
  // The rebuild empties the picture folder but keeps the folder itself, and leaves the stored
  // desks alone.
  EXPECT_EQ(app().CacheInfo(), (std::map<std::string, int64_t>{{"feeds", 2}, {"imageBytes", 0}, {"images", 0}}));
  EXPECT_TRUE(fs::is_directory(images));
}

TEST_F(AppTest, RebuildCacheForgetsTheIndexSoPicturesAreFetchedAgain) {
  const std::string key = images::imageKey("https://images.example/a.jpg");
  fs::create_directories(dir_ / "images");
  // A hand-written index entry under the address's key, paired with a picture file of the same
  // key, so the picture counts as cached.
  std::ofstream(dir_ / "images" / "index.json") << "{\"" << key << "\":{\"w\":0,\"h\":0,\"b\":6,\"saved\":"
                                                << "\"2026-01-01T00:00:00Z\"}}";
  std::ofstream(dir_ / "images" / (key + ".img")) << "GIF89a";
  EXPECT_EQ(app().ImageKeysFast({"https://images.example/a.jpg"}).size(), 1u);
  EXPECT_TRUE(app().RebuildCache());
  EXPECT_TRUE(app().ImageKeysFast({"https://images.example/a.jpg"}).empty());
  const int before = client_->requests;
  // With the index and files gone, the key must be fetched again, which costs one request. The
  // refusing client makes it fail, so the answer is empty.
  EXPECT_EQ(app().ImageKey("https://images.example/a.jpg"), "");  // asked for again (and refused here)
  EXPECT_EQ(client_->requests, before + 1);
}

// A fresh stored desk (no refresh follows its load) of four stories: three
// with pictures, one picture twice.
news::CacheEntry deskWithPictures(const std::string& prefix) {
  // Fetched now, so loading this desk starts no refresh. Story 1 is marked as having no picture,
  // and story 0 is repeated as the fourth, so two distinct pictures are left to warm.
  news::CacheEntry entry;
  entry.fetched = systemClock().now();
  for (int i = 0; i < 3; ++i) {
    Article a = story(i, entry.fetched);
    a.hasImage = i != 1;
    a.image = "https://images.example/" + prefix + std::to_string(i) + ".jpg";
    entry.articles.push_back(a);
  }
  entry.articles.push_back(entry.articles[0]);
  return entry;
}

TEST_F(AppTest, DeskLoadsWarmPicturesUnlessTheDataSaverIsOnAndSearchesAlways) {
  storeDesk("world", deskWithPictures("world-"));
  storeDesk("war", deskWithPictures("war-"));
  storeDesk("search", deskWithPictures("search-"));

  app().SetSetting("dataSaver", "true");
  // With the data saver on, a desk load queues no picture warming.
  ASSERT_EQ(app().LoadCategory("world", false).articles.size(), 4u);
  EXPECT_EQ(app().imageCache().warmQueued(), 0u);
  // A search warms its pictures even with the data saver on. It adds 2, not 3, because the repeat
  // of picture 0 is left out.
  ASSERT_FALSE(app().SearchNews("anything").articles.empty());  // the stored search, offline
  EXPECT_EQ(app().imageCache().warmQueued(), 2u);               // its pictures 0 and 2

  app().SetSetting("dataSaver", "false");
  ASSERT_EQ(app().LoadCategory("war", false).articles.size(), 4u);
  // The count keeps growing across calls: 2 from the search plus 2 from this desk.
  EXPECT_EQ(app().imageCache().warmQueued(), 4u);
}

TEST_F(AppTest, PictureKeyMethodsLeaveOutWhatCannotBeFetched) {
  // An empty address, an ftp address and a refused download all answer empty text.
  EXPECT_EQ(app().ImageKey(""), "");
  EXPECT_EQ(app().ImageKey("ftp://images.example/a.jpg"), "");
  EXPECT_EQ(app().ImageKey("https://images.example/a.jpg"), "");
  EXPECT_TRUE(app().ImageKeys({}).empty());
  // Blanks, a duplicate address and a failure add nothing, so the map stays empty.
  EXPECT_TRUE(app().ImageKeys({"", "https://images.example/a.jpg", "https://images.example/a.jpg"}).empty());
  // A picture already on disk is answered by both, without a request.
  const std::string remote = "https://images.example/kept.png";
  const std::string key = images::imageKey(remote);
  // The picture file alone, with no index entry, is enough for every lookup below to find it.
  ASSERT_TRUE(writeFileAtomic((dir_ / "images" / (key + ".img")).string(), "GIF89a"));
  const int before = client_->requests;
  const std::map<std::string, std::string> want = {{remote, key}};
  EXPECT_EQ(app().ImageKeysFast({remote, "", "https://images.example/a.jpg"}), want);
  EXPECT_EQ(app().ImageKeys({remote}), want);
  EXPECT_EQ(app().ImageKey(remote), key);
  EXPECT_EQ(client_->requests, before);
  // The lead-picture fetcher goes through the same cache, so it answers the stored key without a
  // request.
  auto fetched = app().imageKeyFetcher()(Context::background(), remote);
  EXPECT_EQ(fetched.value_or(""), key);
}

TEST_F(AppTest, OpenExternalOpensOnlyExactHttpAddresses) {
  RecordingHost& host = host_;
  app().Start(host);
  // Only the exact lowercase prefixes pass. Uppercase or mixed-case schemes, a leading space,
  // other schemes and empty text are dropped, and the order of the opened addresses is kept.
  for (const char* target :
       {"ftp://example.com/file", "HTTPS://example.com/", "Http://example.com/", "", " https://example.com/",
        "javascript:alert(1)", "https://example.com/story", "http://example.com/plain"}) {
    app().OpenExternal(target);
  }
  std::lock_guard<std::mutex> lock(host.mu);
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://example.com/story", "http://example.com/plain"}));
}

TEST_F(AppTest, NotificationSettingsDefaultUntilSetAndIgnoreNonPositiveValues) {
  // The defaults hold until settings are stored: off, breaking stories only, a 5-minute gap and 12
  // a day.
  EXPECT_EQ(json::toJson(app().GetNotification()),
            R"({"notifyEnabled":false,"notifyBreakingOnly":true,"notifyMinInterval":5,"notifyMaxPerDay":12})");
  // A gap of 0 is not positive, so the stored 5 stays. The 20 a day replaces 12, and the settings
  // are then marked as set.
  app().SetNotification(true, false, 0, 20);
  EXPECT_EQ(json::toJson(app().GetNotification()),
            R"({"notifyEnabled":true,"notifyBreakingOnly":false,"notifyMinInterval":5,"notifyMaxPerDay":20})");
  EXPECT_TRUE(app().GetSettings().notifySet);
}

TEST_F(AppTest, BootstrapOnAFirstStart) {
  pelora::Bootstrap b = app().Bootstrap();
  const std::string text = json::toJson(b);
  // A first start has no saved or read stories, no ticker and no working sources.
  for (const char* part : {R"("saved":[],"read":[],"ticker":[],"savedMeta":{},"readMeta":{},"sourcesUp":0,)",
                           R"("version":"1.0.2","appName":"Pelora News"})"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  ASSERT_EQ(b.categories.size(), news::catalogue().categories.size());
  int all = 0;
  for (const Category& desk : news::catalogue().categories) all += static_cast<int>(desk.sources.size());
  // sourcesAll sums each desk's sources, so a source read by two desks counts twice.
  EXPECT_EQ(b.sourcesAll, all);
  // The desks arrive sorted by their order field, ties allowed.
  for (size_t i = 1; i < b.categories.size(); ++i) EXPECT_LE(b.categories[i - 1].order, b.categories[i].order);
  EXPECT_EQ(client_->requests, 0);
}

// Writes cut short by a kill leave their temporary files in the data folder,
// the desk folder and the picture folder; the next start removes them before
// anything loads, and leaves every other file alone.
TEST_F(AppTest, AStartRemovesTemporaryFilesThatEarlierRunsLeft) {
  // Each leftover name ends in ".tmp-" plus six characters. The kept names have nothing after
  // ".tmp", a five-character suffix, or no temporary marker at all.
  const std::vector<fs::path> leftovers = {
      dir_ / "articles.json.tmp-Ab3xYz",
      dir_ / "translate.json.tmp-000000",
      dir_ / "feeds" / "home.json.tmp-q1W2e3",
      dir_ / "images" / "index.json.tmp-zzzzzz",
      dir_ / "images" / (images::imageKey("https://images.example/a.jpg") + ".img.tmp-AbCdEf"),
  };
  const std::vector<fs::path> kept = {dir_ / "prefs.json.tmp", dir_ / "notes.tmp-short", dir_ / "feeds" / "home.json"};
  fs::create_directories(dir_ / "images");
  // Every file is dated ten minutes back, so age alone does not separate the two groups; only the
  // names do.
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  for (const auto& group : {leftovers, kept}) {
    for (const fs::path& file : group) {
      std::ofstream(file) << "{";
      fs::last_write_time(file, earlier);
    }
  }
  // Building the App alone must clean the folders, before any desk is loaded.
  app();
  for (const fs::path& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
}

// Repeated Stop and Shutdown calls must return without hanging, and the destructor runs Shutdown
// once more.
TEST_F(AppTest, StopAndShutdownEndThePollerOnce) {
  RecordingHost& host = host_;
  app().Start(host);
  app().Stop();
  app().Stop();
  app().Shutdown();
  app().Shutdown();
  SUCCEED();
}

// ---- notifications ----------------------------------------------------------

// Records delivered notifications into the host's event list, so their order
// against the pushed events shows.
NotificationLinks recordInto(RecordingHost& host, std::string refusal = {}) {
  NotificationLinks links;
  // Delivery is recorded as a "toast" event in the same list as the pushed events, before any
  // refusal. A non-empty refusal makes the delivery fail with that text. The host is captured by
  // reference, so it has to outlive the App, as the fixture arranges.
  links.sendToast = [&host, refusal](const notify::Toast& toast) -> Result<void> {
    host.emit("toast", toast.title + "|" + toast.message);
    if (!refusal.empty()) return fail(refusal);
    return {};
  };
  return links;
}

// A feed whose stories are minutes old; the newest is the second.
std::string freshFeed(Time now) {
  std::string items;
  for (int i = 0; i < 3; ++i) {
    // Item 0 is 30 minutes old, item 1 is 5 minutes old and item 2 is 32 minutes old, so item 1 is
    // the newest.
    const Time at = now - std::chrono::minutes(i == 1 ? 5 : 30 + i);
    items += "<item><title>Fresh story number " + std::to_string(i) +
             " of the hour</title><link>https://example.com/f" + std::to_string(i) + "</link><description>" +
             (i == 1 ? "The newest one." : "Older.") + "</description><pubDate>" + at.rfc3339() + "</pubDate></item>";
  }
  return "<rss version=\"2.0\"><channel><title>Wire</title>" + items + "</channel></rss>";
}

TEST_F(AppTest, APollWithBreakingStoriesPushesBreakingThenStatsThenNotifies) {
  const Time now = systemClock().now();
  // What the desk held before: seen already, never announced.
  news::CacheEntry live;
  for (int i = 0; i < 3; ++i) live.articles.push_back(story(i, now - std::chrono::minutes(50)));
  live.fetched = now - std::chrono::hours(1);
  storeDesk("live", live);
  auto wire = std::make_shared<testing::FakeHttpClient>();
  testing::FakeAnswer feed;
  feed.body = freshFeed(now);
  // Every feed address gets this same answer, so the poll finds fresh stories on every source.
  wire->answerOthers(feed);
  AppOptions options;
  options.dataDir = dir_.string();
  options.client = wire;
  app_ = std::make_unique<App>(options);

  RecordingHost& host = host_;
  // Notifications on, breaking stories only, a 5-minute gap and 12 a day. They are stored before
  // Start, which reads them.
  app().SetNotification(true, true, 5, 12);  // stored, then read back by Start
  // Links must be set before Start, as App requires.
  app().linkNotifications(recordInto(host));
  app().Start(host);
  const auto toasts = host.await("toast");
  ASSERT_EQ(toasts.size(), 1u);
  // The notification carries the newest story's title and description, joined as title|message by
  // recordInto.
  EXPECT_EQ(toasts[0], "Fresh story number 1 of the hour|The newest one.");
  std::lock_guard<std::mutex> lock(host.mu);
  std::vector<std::string> order;
  for (const auto& [event, payload] : host.events) order.push_back(event);
  ASSERT_GE(order.size(), 3u);
  // The stories are pushed first, then the stats, and the notification comes last.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"breaking", "live_stats", "toast"}));
}

TEST_F(AppTest, RefreshNowHandsHomeToThePolicyWhichRunsAGapOfZeroAsOneMinute) {
  FakeClock clock(Time::fromCivil(2024, 3, 7, 12, 0, 0, 0, 0));
  // The App goes before the clock it reads.
  struct EndApp {
    std::unique_ptr<App>& app;
    ~EndApp() { app.reset(); }
  } endApp{app_};
  news::CacheEntry home;
  // The same three stories, 3 to 5 hours old, are stored for both home and live, so the refresh
  // has stories to hand over even though every feed is refused.
  for (int i = 0; i < 3; ++i) home.articles.push_back(story(i, clock.now() - std::chrono::hours(3 + i)));
  home.fetched = clock.now() - std::chrono::hours(1);
  storeDesk("home", home);
  storeDesk("live", home);
  AppOptions options;
  options.dataDir = dir_.string();
  options.client = client_;
  options.clock = &clock;
  app_ = std::make_unique<App>(options);

  RecordingHost& host = host_;
  app().linkNotifications(recordInto(host));
  app().Start(host);  // configures the policy from the stored settings
  // Enables every story with a gap of 0. The policy takes it as one minute, while the stored gap
  // stays 5.
  app().SetNotification(true, false, 0, 12);
  EXPECT_EQ(app().GetNotification().minInterval, 5);  // not stored
  app().RefreshNow();
  ASSERT_EQ(host.await("toast").size(), 1u);

  // One minute later the next refresh notifies again: the gap is 1, not the
  // stored 5. (A refresh that still runs is joined, so ask until one starts.)
  clock.advance(std::chrono::minutes(1));
  // A refresh asked for while another one runs does nothing new, so this keeps asking until a
  // second "breaking" push appears. await returns at once here because one such push is already
  // recorded.
  for (int i = 0; i < 2000 && host.await("breaking").size() < 2; ++i) {
    app().RefreshNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for the second notification with a 20-second bound. Again, await does not block, because
  // one toast already exists.
  while (host.await("toast").size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Exactly two notifications are expected: with the stored 5-minute gap, the second one would
  // have been held back.
  EXPECT_EQ(host.await("toast").size(), 2u) << host.await("breaking").size();
}

TEST_F(AppTest, PersianNotificationsCarryTheTranslatorsWords) {
  FakeClock clock(Time::fromCivil(2024, 3, 7, 12, 0, 0, 0, 0));
  struct EndApp {
    std::unique_ptr<App>& app;
    ~EndApp() { app.reset(); }
  } endApp{app_};
  news::CacheEntry live;
  live.articles.push_back(story(1, clock.now() - std::chrono::hours(3)));
  live.articles[0].summary = "The summary in English.";
  live.fetched = clock.now() - std::chrono::hours(1);
  storeDesk("home", live);
  storeDesk("live", live);
  // Feeds fail against the providers' double; the stored stories are polled.
  auto providers = std::make_shared<translate::testing::FakeProviders>();
  // The providers' double also serves as the feed client. Feeds fail against it, so the stored
  // stories are what gets polled.
  app_ = std::make_unique<App>(AppOptions{.dataDir = dir_.string(), .client = providers, .clock = &clock});

  RecordingHost& host = host_;
  app().linkNotifications(recordInto(host));
  // Persian language plus translated news makes notifications Persian, so their copy goes through
  // the translator.
  app().SetSetting("lang", "fa");
  app().SetSetting("translateNews", "true");
  app().Start(host);
  app().SetNotification(true, false, 0, 12);
  app().RefreshNow();
  const auto toasts = host.await("toast");
  ASSERT_EQ(toasts.size(), 1u);
  // Both the title and the summary come back from the providers' double with its "fa:" mark.
  EXPECT_EQ(toasts[0], "fa:Story number 1 of the day|fa:The summary in English.");
}

TEST_F(AppTest, NotifyTestThroughTheBridgeAnswersTheFailureText) {
  RecordingHost& host = host_;
  app().linkNotifications(recordInto(host, "the notification service refused the notification: off"));
  Bridge bridge(app());
  ::testing::internal::CaptureStderr();
  // The bridge takes the method's name and a JSON array of its five arguments: title, message,
  // image key, image address and link.
  const BridgeAnswer answer =
      bridge.call("NotifyTest", R"(["Pelora News","Notifications are on","","","https://example.com/"])");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // A refused delivery is not a bridge failure: the answer is 200, and its body is the failure
  // text as a JSON string.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"("the notification service refused the notification: off")");
  // The failure is also written to standard error.
  EXPECT_NE(log.find("peloranews: test notification failed: the notification service refused"), std::string::npos);
  EXPECT_EQ(host.await("toast"), (std::vector<std::string>{"Pelora News|Notifications are on"}));
}

// ---- reader ----------------------------------------------------------------

std::string storyPage(const std::string& headline) {
  // A page with a title, an og:image lead picture and four long paragraphs inside an article
  // element.
  std::string page = "<html><head><title>" + headline +
                     "</title>"
                     "<meta property='og:image' content='https://img.example/lead.jpg'></head><body><article>";
  for (int i = 1; i <= 4; ++i) {
    page += "<p>Part " + std::to_string(i) +
            ": the council met on Monday, and after a long debate it agreed to rebuild the bridge before winter, "
            "so that the school buses can cross again.</p>";
  }
  return page + "</article></body></html>";
}

// A status of 0 with error text stands for a request that failed before any answer arrived.
testing::FakeAnswer answer(int status, std::string body = "", std::string error = "") {
  testing::FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.error = std::move(error);
  return a;
}

class AppReaderTest : public AppTest {
 protected:
  // A separate fake for pages and one for link resolution. The lead-picture fetcher records each
  // address it is asked for and always answers the same key.
  App& reader() {
    if (!app_) {
      app_ = std::make_unique<App>(
          AppOptions{.dataDir = dir_.string(),
                     .client = client_,
                     .readerClient = pages_,
                     .resolutionClient = heads_,
                     .imageKeyFetcher = [this](const Context&, const std::string& address) -> Result<std::string> {
                       pictures_.push_back(address);
                       return std::string("0123abcd");
                     }});
    }
    return *app_;
  }
  std::shared_ptr<testing::FakeHttpClient> pages_ = std::make_shared<testing::FakeHttpClient>();
  std::shared_ptr<testing::FakeHttpClient> heads_ = std::make_shared<testing::FakeHttpClient>();
  std::vector<std::string> pictures_;
};

TEST_F(AppReaderTest, EmptyAddressIsABadLinkAtOnce) {
  // An empty address is rejected before any request, whatever the title and publisher site.
  ArticleRead read = reader().OpenArticleWithTitle("", "A title", "https://publisher.example");
  EXPECT_EQ(json::toJson(read), R"({"url":"","finalUrl":"","title":"","description":"","siteName":"","author":"",)"
                                R"("published":"","leadImage":"","imageKey":"","content":"","wordCount":0,)"
                                R"("readMinutes":0,"readable":false,"resolved":false,)"
                                R"("error":"That link cannot be opened.","errorCode":"badLink"})");
  EXPECT_TRUE(pages_->requests().empty());
}

TEST_F(AppReaderTest, ASecondOpeningComesFromTheCacheAlsoAfterARestart) {
  const std::string link = "https://publisher.example/bridge";
  pages_->answer(link, answer(200, storyPage("Bridge to be rebuilt")));
  // The first opening downloads the page and fetches its lead picture once.
  ArticleRead first = reader().OpenArticle(link);
  ASSERT_TRUE(first.readable) << first.error;
  EXPECT_EQ(first.imageKey, "0123abcd");
  EXPECT_EQ(pictures_, (std::vector<std::string>{"https://img.example/lead.jpg"}));
  // An opening with empty title and site must answer the identical record from the article cache,
  // and the page count stays at 1.
  EXPECT_EQ(json::toJson(reader().OpenArticleWithTitle(link, "", "")), json::toJson(first));
  EXPECT_EQ(pages_->count(link), 1u);

  // Shutdown writes the article cache to disk, so the next App can read it.
  app_->Shutdown();  // what the cache holds reaches the disk
  app_.reset();
  // The page now fails at the network, so any reading that works must come from the stored cache.
  pages_->answer(link, answer(0, "", "network is unreachable"));
  EXPECT_EQ(reader().OpenArticle(link).content, first.content);
  EXPECT_EQ(pages_->count(link), 1u);
}

TEST_F(AppReaderTest, FailuresAreNotCached) {
  const std::string link = "https://publisher.example/moved";
  // The first request answers 404 and the second answers 200.
  pages_->answerInTurn(link, {answer(404), answer(200, storyPage("Moved"))});
  // A 404 maps to the "gone" code. The failure is not kept, so the next opening downloads the page
  // again and succeeds.
  EXPECT_EQ(reader().OpenArticle(link).errorCode, "gone");
  EXPECT_TRUE(reader().OpenArticle(link).readable);
}

TEST_F(AppReaderTest, GoogleNewsStoriesResolveThroughTheHeadlineIndex) {
  Article direct = story(7, Time::fromUnix(1'700'000'000));
  direct.link = "https://publisher.example/council-bridge";
  // The stored desk holds the publisher's story under its headline, with no status and a fixed
  // fetch time.
  storeDesk("world", news::CacheEntry{{direct}, {}, Time::fromUnix(1'700'000'000)});
  pages_->answer(direct.link, answer(200, storyPage(direct.title)));
  const std::string googleNews = "https://news.googleusercontent.com/read/CBMi7";

  // The Google News address is resolved by matching the given title against the stored headlines,
  // with no request to the resolution client.
  ArticleRead read = reader().OpenArticleWithTitle(googleNews, direct.title, "https://publisher.example");
  EXPECT_TRUE(read.readable) << read.error;
  EXPECT_TRUE(read.resolved);
  // url keeps the address that was asked for, while finalUrl is the publisher link actually read.
  EXPECT_EQ(read.url, googleNews);
  EXPECT_EQ(read.finalUrl, direct.link);

  ArticleRead unknown =
      reader().OpenArticleWithTitle(googleNews + "x", "Another headline", "https://publisher.example");
  // An unknown headline cannot be resolved. The record's finalUrl then falls back to the publisher
  // site that was passed in.
  EXPECT_EQ(unknown.errorCode, "googleNews");
  EXPECT_EQ(unknown.finalUrl, "https://publisher.example");
  EXPECT_TRUE(heads_->requests().empty());  // the user-content host is never asked
}

}  // namespace
}  // namespace pelora::app
