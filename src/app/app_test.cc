// The application object's own rules: unknown desks, blank searches, interval
// clamping, "Refresh now", the source health list, cache information, the
// external-address rule and the notification defaults. The network is a fake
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

#include "core/files.h"
#include "core/records_json.h"
#include "news/catalogue.h"
#include "testing/temp_folder.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;

class RefusingClient : public net::HttpClient {
 public:
  Result<net::Response> send(const Context&, const net::Request&, const net::BodySink&) override {
    ++requests;
    return fail("connection refused");
  }
  std::atomic<int> requests{0};
};

class RecordingHost : public Host {
 public:
  Result<void> open() override { return {}; }
  void run() override {}
  void quit() override {}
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
  void SetUp() override { fs::create_directories(dir_ / "feeds"); }

  // Writes a desk's stored copy before the App loads it.
  void storeDesk(const std::string& desk, const news::CacheEntry& entry) {
    std::string jsonText = "{\"articles\":" + json::toJson(entry.articles) +
                           ",\"status\":" + json::toJson(entry.status) + ",\"fetched\":\"" + entry.fetched.rfc3339() +
                           "\"}";
    ASSERT_TRUE(writeFileAtomic((dir_ / "feeds" / (desk + ".json")).string(), jsonText));
  }

  App& app() {
    if (!app_) app_ = std::make_unique<App>(AppOptions{.dataDir = dir_.string(), .client = client_});
    return *app_;
  }

  testing::TempFolder folder_{"pelora-app"};
  const fs::path dir_ = folder_.path();
  std::shared_ptr<RefusingClient> client_ = std::make_shared<RefusingClient>();
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, UnknownDeskAnswersOfflineAndFetchesNothing) {
  CategoryResult r = app().LoadCategory("no-such-desk", true);
  EXPECT_EQ(json::toJson(r), R"({"category":"no-such-desk","articles":[],"status":[],"fetched":"0001-01-01T00:00:00Z",)"
                             R"("fromDisk":false,"offline":true,"live":0,"total":0,"elapsed":0})");
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(AppTest, BlankSearchAnswersEmptyWithoutNetwork) {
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
    EXPECT_EQ(app().LiveStatsNow().interval, c.applied) << c.given;
  }
  // The stored value survives a restart.
  app_.reset();
  EXPECT_EQ(app().GetSettings().refreshInterval, 1800);
}

TEST_F(AppTest, RefreshNowPushesTheFirstTenLiveStories) {
  // Three hours old: the poller, which runs too, never reports them itself.
  const Time old = systemClock().now() - std::chrono::hours(3);
  news::CacheEntry live;
  for (int i = 0; i < 25; ++i) live.articles.push_back(story(i, old - std::chrono::minutes(i)));
  live.status.push_back({"example.world", "Example", true, 25, "", 40});
  live.fetched = old;
  storeDesk("live", live);

  RecordingHost host;
  app().Start(host);
  app().RefreshNow();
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
  Result<net::Response> send(const Context& ctx, const net::Request&, const net::BodySink&) override {
    ++requests;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return open_ || ctx.done(); });
    return fail("connection refused");
  }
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

size_t sourcesOf(std::initializer_list<std::string> only, bool except) {
  size_t n = 0;
  for (const Category& desk : news::catalogue().categories) {
    const bool named = std::find(only.begin(), only.end(), desk.id) != only.end();
    if (named != except) n += desk.sources.size();
  }
  return n;
}

TEST(AppConcurrency, RefreshesAndLoadAllsThatOverlapShareOneFetch) {
  testing::TempFolder folder("pelora-app");
  auto client = std::make_shared<GatedClient>();
  App app(AppOptions{.dataDir = folder.str(), .client = client});

  // Fifty refreshes while the first one waits on the network: one refresh.
  for (int i = 0; i < 50; ++i) app.RefreshNow();
  // Five LoadAll calls of each kind at once: one fetch of every desk per kind.
  std::vector<std::future<std::map<std::string, CategoryResult>>> loads;
  for (int i = 0; i < 10; ++i) {
    loads.push_back(std::async(std::launch::async, [&app, i] { return app.LoadAll(i % 2 == 0); }));
  }
  const size_t live = sourcesOf({"live"}, false), home = sourcesOf({"home"}, false);
  const size_t rest = sourcesOf({"home", "live"}, true);
  while (app.loadAllWaiters(true) < 4 || app.loadAllWaiters(false) < 4) std::this_thread::yield();
  client->open();
  for (auto& l : loads) EXPECT_EQ(l.get().size(), news::catalogue().categories.size() - 2);
  app.Shutdown();
  EXPECT_EQ(client->requests, static_cast<int>(live + home + 2 * rest));
}

TEST_F(AppTest, SourceHealthListsEverySourceOnceWorkingFirstWithTheFirstDesksStatus) {
  // A source read by two desks: the earlier desk in catalogue order decides.
  const auto& desks = news::catalogue().categories;
  std::string shared, firstDesk, laterDesk;
  std::map<std::string, std::string> deskOf;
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
  ASSERT_FALSE(shared.empty()) << "the catalogue has no source read by two desks";
  const std::string sharedName = news::catalogue().sources.at(shared)->name;

  news::CacheEntry early, later;
  early.articles.push_back(story(1, systemClock().now()));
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
  for (const auto& h : health) EXPECT_TRUE(ids.insert(h.id).second) << "twice: " << h.id;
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
  std::ofstream(images / "index.json") << "{}";                       // 2 bytes
  std::ofstream(images / "nested" / "abc") << std::string(100, 'x');  // 100 bytes

  EXPECT_EQ(app().CacheInfo(), (std::map<std::string, int64_t>{{"feeds", 2}, {"imageBytes", 102}, {"images", 2}}));
  EXPECT_TRUE(app().RebuildCache());
  EXPECT_EQ(app().CacheInfo(), (std::map<std::string, int64_t>{{"feeds", 2}, {"imageBytes", 0}, {"images", 0}}));
  EXPECT_TRUE(fs::is_directory(images));
}

TEST_F(AppTest, OpenExternalOpensOnlyExactHttpAddresses) {
  RecordingHost host;
  app().Start(host);
  for (const char* target :
       {"ftp://example.com/file", "HTTPS://example.com/", "Http://example.com/", "", " https://example.com/",
        "javascript:alert(1)", "https://example.com/story", "http://example.com/plain"}) {
    app().OpenExternal(target);
  }
  std::lock_guard<std::mutex> lock(host.mu);
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://example.com/story", "http://example.com/plain"}));
}

TEST_F(AppTest, NotificationSettingsDefaultUntilSetAndIgnoreNonPositiveValues) {
  EXPECT_EQ(json::toJson(app().GetNotification()),
            R"({"notifyEnabled":false,"notifyBreakingOnly":true,"notifyMinInterval":5,"notifyMaxPerDay":12})");
  app().SetNotification(true, false, 0, 20);
  EXPECT_EQ(json::toJson(app().GetNotification()),
            R"({"notifyEnabled":true,"notifyBreakingOnly":false,"notifyMinInterval":5,"notifyMaxPerDay":20})");
  EXPECT_TRUE(app().GetSettings().notifySet);
}

TEST_F(AppTest, BootstrapOnAFirstStart) {
  pelora::Bootstrap b = app().Bootstrap();
  const std::string text = json::toJson(b);
  for (const char* part : {R"("saved":[],"read":[],"ticker":[],"savedMeta":{},"readMeta":{},"sourcesUp":0,)",
                           R"("version":"1.0.2","appName":"Pelora News"})"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  ASSERT_EQ(b.categories.size(), news::catalogue().categories.size());
  int all = 0;
  for (const Category& desk : news::catalogue().categories) all += static_cast<int>(desk.sources.size());
  EXPECT_EQ(b.sourcesAll, all);
  for (size_t i = 1; i < b.categories.size(); ++i) EXPECT_LE(b.categories[i - 1].order, b.categories[i].order);
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(AppTest, StopAndShutdownEndThePollerOnce) {
  RecordingHost host;
  app().Start(host);
  app().Stop();
  app().Stop();
  app().Shutdown();
  app().Shutdown();
  SUCCEED();
}

}  // namespace
}  // namespace pelora::app
