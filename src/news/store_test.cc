/*
 * Tests the category store through a fake HTTP client and a fake clock. Each test scripts answers
 * by feed address, builds a store over a temporary feeds folder with makeStore, and checks
 * budgeted and unbudgeted fetches, the offline fall-back, freshness, start-up loading and the desk
 * files. Time inside the store moves only when a test advances clock_, so budgets and ages are set
 * by hand. awaitSources instead waits in real time for source tasks to report through afterSource.
 * The last test forks a child that is killed while it stores desks, to check that desk files stay
 * whole.
 */
#include "news/store.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "core/records_json.h"
#include "news/merge.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"

namespace pelora::news {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every feed date and stored time is measured from this fixed moment, which is also where the fake
// clock starts.
const Time kNow = *Time::parseRFC3339("2026-12-15T12:00:00Z");

std::string rss(const std::vector<std::pair<std::string, int>>& items) {
  std::string out = "<rss version=\"2.0\"><channel><title>T</title>";
  int n = 0;
  for (const auto& [title, minutesAgo] : items) {
    out += "<item><title>" + title + "</title><link>https://outlet.example/" + std::to_string(n++) +
           "</link><pubDate>" + (kNow - std::chrono::minutes(minutesAgo)).rfc3339() + "</pubDate></item>";
  }
  return out + "</channel></rss>";
}

testing::FakeAnswer feed(std::string body) {
  testing::FakeAnswer a;
  a.body = std::move(body);
  return a;
}
testing::FakeAnswer status(int code) {
  testing::FakeAnswer a;
  a.status = code;
  return a;
}
testing::FakeAnswer silence() {
  testing::FakeAnswer a;
  a.hang = true;
  return a;
}

// Ids beginning with "gnews." are the sources a budgeted wave sets aside. Each name is "Name "
// plus the id, so statuses, which the store orders by name, follow id order in these tests.
SourceRef source(const std::string& id, const std::string& url) {
  auto kind = id.rfind("gnews.", 0) == 0 ? FeedKind::gsearch : FeedKind::rss;
  return std::make_shared<const Source>(Source{id, "Name " + id, url, kind, false, 50, ""});
}

Category desk(const std::string& id, std::vector<SourceRef> sources) {
  Category c;
  c.id = id;
  c.name = id;
  c.sources = std::move(sources);
  return c;
}

class StoreTest : public ::testing::Test {
 protected:
  // Each call builds a new store over the same folder, so a later store reads the desk files an
  // earlier, destroyed one wrote.
  std::unique_ptr<Store> makeStore() {
    StoreOptions options;
    options.dir = dir_.string();
    options.client = client_;
    options.clock = &clock_;
    // Far beyond the fake time any test advances, so silent sources end by a cancel or by the
    // store's destruction, not by this deadline.
    options.sourceDeadline = 30s;
    // Runs on a source's task after its outcome is queued, so done_ counts the sources whose
    // results the wave can already collect.
    options.afterSource = [this](const std::string& id) {
      std::lock_guard<std::mutex> lock(doneMu_);
      done_.push_back(id);
      doneCv_.notify_all();
    };
    return std::make_unique<Store>(options);
  }

  // Waits (in real time) until `n` sources have handed their outcomes over.
  void awaitSources(size_t n) {
    std::unique_lock<std::mutex> lock(doneMu_);
    // Fails the test instead of hanging when fewer than n sources report within twenty real
    // seconds.
    ASSERT_TRUE(doneCv_.wait_for(lock, 20s, [&] { return done_.size() >= n; }));
  }

  std::mutex doneMu_;
  std::condition_variable doneCv_;
  std::vector<std::string> done_;

  testing::TempFolder folder_{"pelora-store"};
  const fs::path dir_ = folder_.path() / "feeds";
  std::shared_ptr<testing::FakeHttpClient> client_ = std::make_shared<testing::FakeHttpClient>();
  FakeClock clock_{kNow};
};

std::vector<std::string> ids(const std::vector<SourceRef>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s->id);
  return out;
}

TEST_F(StoreTest, BudgetReturnsWhatArrivedAndListsGoogleNewsThenSilentFeedsInDeskOrder) {
  client_->answer("https://a/feed", feed(rss({{"Harbour reopens after the storm", 5}})));
  client_->answer("https://c/feed", feed(rss({{"Parliament votes on emergency budget", 6}})));
  // These three never answer until their task's context ends, so they are the ones still
  // outstanding when the budget passes.
  for (const char* silent : {"https://b/feed", "https://d/feed", "https://e/feed"}) {
    client_->answer(silent, silence());
  }
  auto store = makeStore();
  Category war = desk(
      "war", {source("a", "https://a/feed"), source("b", "https://b/feed"), source("c", "https://c/feed"),
              source("d", "https://d/feed"), source("e", "https://e/feed"), source("gnews.war", "https://gn/war")});
  Context ctx = Context().withCancel();
  // Runs on another thread because the call blocks until the fake clock passes the budget, and
  // only this thread advances that clock.
  auto pending = std::async(std::launch::async, [&] { return store->FetchBudget(ctx, war, false, 1600ms); });
  // The two answering feeds are in; the budget then passes on the store's
  // clock, without waiting for it.
  awaitSources(2);
  while (pending.wait_for(1ms) != std::future_status::ready) clock_.advance(100ms);
  BudgetResult out = pending.get();
  // The set-aside Google News source comes first, then the unsettled sources in desk order.
  EXPECT_EQ(ids(out.remaining), (std::vector<std::string>{"gnews.war", "b", "d", "e"}));
  ASSERT_EQ(out.result.articles.size(), 2u);
  EXPECT_EQ(out.result.status.size(), 2u);
  EXPECT_EQ(out.result.live, 2);
  // total counts every source of the desk, including the one set aside, while live counts only the
  // two that answered.
  EXPECT_EQ(out.result.total, 6);
  EXPECT_FALSE(out.result.offline);
  // readSource gives every story the desk id as its category.
  EXPECT_EQ(out.result.articles[0].category, "war");
  // Google News is never asked in the first wave.
  EXPECT_EQ(client_->count("https://gn/war"), 0u);
  ctx.cancel();  // end the silent tasks
}

TEST_F(StoreTest, AWaveWhoseFeedsAllAnswerReturnsBeforeTheBudget) {
  client_->answer("https://a/feed", feed(rss({{"Early story from outlet A", 5}})));
  client_->answer("https://b/feed", status(500));
  auto store = makeStore();
  Category d = desk(
      "tech", {source("a", "https://a/feed"), source("b", "https://b/feed"), source("gnews.tech", "https://gn/tech")});
  // Both feeds settle, one with a story and one with a server error, so the wave ends before the
  // budget.
  BudgetResult out = store->FetchBudget(Context(), d, false, 60s);
  // The fake clock never moves in this test, so an elapsed time under the budget shows the wave
  // did not wait for it.
  EXPECT_LT(out.result.elapsed, 60000);
  EXPECT_EQ(ids(out.remaining), (std::vector<std::string>{"gnews.tech"}));
  ASSERT_EQ(out.result.status.size(), 2u);
  // Statuses are ordered by source name, which puts b's failure second.
  EXPECT_EQ(out.result.status[1].error, "http 500 from https://b/feed");
}

TEST_F(StoreTest, CancellingMidWaveReturnsAtOnceWithWhatArrived) {
  client_->answer("https://a/feed", feed(rss({{"Arrived before the cancel", 5}})));
  client_->answer("https://b/feed", silence());
  auto store = makeStore();
  Category d = desk("world", {source("a", "https://a/feed"), source("b", "https://b/feed")});
  Context ctx = Context().withCancel();
  // Two requests mean both sources were asked; a's outcome may or may not have been collected by
  // the wave at that point.
  std::thread canceller([&] {
    // Cancel once the quick source has been asked and answered.
    while (client_->requests().size() < 2) std::this_thread::yield();
    ctx.cancel();
  });
  CategoryResult r = store->Fetch(ctx, d, false);
  canceller.join();
  // At most one each: a counts only if the wave took its outcome before it saw the cancel, and b
  // never answers.
  EXPECT_LE(r.articles.size(), 1u);
  EXPECT_LE(r.status.size(), 1u);
}

TEST_F(StoreTest, EverySourceFailingFallsBackToTheStoredCopy) {
  auto store = makeStore();
  Category d = desk("ukraine", {source("a", "https://a/feed"), source("b", "https://b/feed")});
  // No answer is scripted for either address, so both sources fail.
  CategoryResult none = store->Fetch(Context(), d, false);
  EXPECT_TRUE(none.articles.empty());
  EXPECT_TRUE(none.offline);  // every source failed and nothing is stored
  EXPECT_FALSE(none.fromDisk);
  EXPECT_EQ(none.status.size(), 2u);

  client_->answer("https://a/feed", feed(rss({{"Stored headline about the front", 10}})));
  CategoryResult first = store->Fetch(Context(), d, false);
  ASSERT_EQ(first.articles.size(), 1u);

  client_->answer("https://a/feed", status(404));
  // fresh is false, so the next Fetch asks both sources again, and a's 404 leaves nothing to
  // merge.
  clock_.advance(10min);
  CategoryResult fallback = store->Fetch(Context(), d, false);
  // With nothing merged, the stored copy is answered with its own time, stories and statuses.
  EXPECT_TRUE(fallback.fromDisk);
  EXPECT_TRUE(fallback.offline);
  EXPECT_EQ(fallback.live, 0);
  // live comes from this failed fetch and total from the desk's sources, so the result reads 0 of
  // 2 even though the stored statuses hold a's success.
  EXPECT_EQ(fallback.total, 2);
  EXPECT_EQ(fallback.fetched, first.fetched);
  EXPECT_EQ(json::toJson(fallback.articles), json::toJson(first.articles));
  EXPECT_EQ(json::toJson(fallback.status), json::toJson(first.status));
}

TEST_F(StoreTest, ASourceThatGetsNoThreadFailsAtOnceAndTheOthersStillAnswer) {
  client_->answer("https://a/feed", feed(rss({{"A story that still arrives", 5}})));
  client_->answer("https://b/feed", feed(rss({{"A story whose source got no thread", 5}})));
  StoreOptions options;
  options.client = client_;
  options.clock = &clock_;
  int started = 0;
  // Allows one thread. With no folder the store spawns no loading task, so that thread goes to
  // source a and the spawn for b is refused.
  options.startThread = [&started](std::function<void()> body) -> Result<std::thread> {
    if (++started > 1) return fail("no more threads");
    return std::thread(std::move(body));
  };
  Store store(options);
  Category d = desk("science", {source("a", "https://a/feed"), source("b", "https://b/feed")});
  // With no budget the wave waits for every source: a refused one must not
  // hold it for ever.
  CategoryResult r = store.Fetch(Context(), d, false);
  ASSERT_EQ(r.articles.size(), 1u);
  EXPECT_EQ(r.articles[0].title, "A story that still arrives");
  ASSERT_EQ(r.status.size(), 2u);
  // The refused source still yields a failed status, sorted after a's, and the wave ends without
  // waiting for it.
  EXPECT_FALSE(r.status[1].ok);
  EXPECT_EQ(r.status[1].error, "could not start a task for this source");
}

TEST_F(StoreTest, AFailedFirstWaveWithSourcesStillToAskIsNotOffline) {
  auto store = makeStore();
  Category d = desk("health", {source("a", "https://a/feed"), source("gnews.health", "https://gn/health")});
  // With no answers scripted, a fails and gnews.health is set aside, so nothing is merged or
  // stored.
  BudgetResult first = store->FetchBudget(Context(), d, false, 10s);
  ASSERT_EQ(ids(first.remaining), (std::vector<std::string>{"gnews.health"}));
  EXPECT_TRUE(first.result.articles.empty());
  EXPECT_FALSE(first.result.offline);  // Google News is still to be asked
  // Once the set-aside source also fails with nothing stored, the desk is offline.
  EXPECT_TRUE(store->FetchRemaining(Context(), d, first.remaining).offline);
}

TEST_F(StoreTest, FetchRemainingStoresTheStoredArticlesAgainWithANewTime) {
  client_->answer("https://a/feed", feed(rss({{"First wave headline one", 10}})));
  auto store = makeStore();
  Category d = desk("health", {source("a", "https://a/feed"), source("gnews.health", "https://gn/health")});
  BudgetResult first = store->FetchBudget(Context(), d, false, 10s);
  ASSERT_EQ(ids(first.remaining), (std::vector<std::string>{"gnews.health"}));
  // Moves the fake clock so the new entry's time differs from the first wave's.
  clock_.advance(4min);
  CategoryResult second = store->FetchRemaining(Context(), d, first.remaining);  // Google News fails
  EXPECT_EQ(second.articles.size(), 1u);
  // The stored status of a plus the failed Google News status.
  EXPECT_EQ(second.status.size(), 2u);
  EXPECT_FALSE(second.offline);
  // The stored stories count as merged, so the entry is stored anew with the later time instead of
  // being answered from disk.
  EXPECT_EQ(second.fetched, kNow + 4min);
  EXPECT_EQ(store->Stale("health")->fetched, kNow + 4min);
  // An empty list fetches nothing and answers a result with only the desk id set.
  EXPECT_EQ(store->FetchRemaining(Context(), d, {}).status.size(), 0u);
}

TEST_F(StoreTest, FreshnessLastsSixMinutes) {
  client_->answer("https://a/feed", feed(rss({{"A headline that is cached", 10}})));
  auto store = makeStore();
  Category d = desk("science", {source("a", "https://a/feed")});
  store->Fetch(Context(), d, false);
  clock_.advance(5min);
  // At five minutes the stored copy is still fresh under makeStore's default limit, so it is
  // answered with no request and elapsed 0.
  CategoryResult cached = store->Fetch(Context(), d, true);
  EXPECT_EQ(cached.elapsed, 0);
  EXPECT_EQ(client_->requests().size(), 1u);
  // Seven minutes in all passes the limit, so this fetch asks the feed again.
  clock_.advance(2min);
  store->Fetch(Context(), d, true);
  EXPECT_EQ(client_->requests().size(), 2u);

  // A copy stored in 1700 is centuries old, never fresh.
  CacheEntry ancient = *store->Stale("science");
  ancient.fetched = Time::fromCivil(1700, 1, 1, 0, 0, 0, 0, 0);
  store->Put("science", ancient);
  EXPECT_FALSE(store->Cached("science").second);
}

TEST_F(StoreTest, StartUpSkipsJunkFilesAndIndexesStoredHeadlines) {
  client_->answer("https://a/feed", feed(rss({{"Headline kept across restarts", 10}})));
  {
    auto store = makeStore();
    store->Fetch(Context(), desk("world", {source("a", "https://a/feed")}), false);
  }
  // Truncated JSON fails to decode; it is skipped but left on disk.
  std::ofstream(dir_ / "broken.json") << "{\"articles\":[";
  // Decodes, but holds no stories, so it is skipped.
  std::ofstream(dir_ / "empty.json") << R"({"articles":[],"status":[],"fetched":"2026-01-01T00:00:00Z"})";
  // Its last dot starts ".tmp", so it is not read as a desk file.
  std::ofstream(dir_ / "world.json.tmp") << "half";
  // Nesting that once overflowed the stack at every start.
  std::ofstream(dir_ / "deep.json") << R"({"articles":)" << std::string(200000, '[') << std::string(200000, ']') << "}";
  // A directory named like a desk file is skipped.
  fs::create_directories(dir_ / "folder.json");
  auto store = makeStore();
  // Of everything in the folder, only world loads.
  EXPECT_EQ(store->size(), 1u);
  EXPECT_TRUE(store->Stale("world"));
  EXPECT_FALSE(store->Stale("broken"));
  EXPECT_FALSE(store->Stale("deep"));
  EXPECT_TRUE(fs::exists(dir_ / "broken.json"));
  // The headline was indexed during loading, and the index matches it despite the different case
  // and the trailing mark.
  EXPECT_EQ(store->ResolveDirect("HEADLINE kept across restarts!"), "https://outlet.example/0");
}

TEST_F(StoreTest, TheStoredDesksLoadOnATaskThatCallsWaitFor) {
  client_->answer("https://a/feed", feed(rss({{"Headline stored before the restart", 10}})));
  makeStore()->Fetch(Context(), desk("world", {source("a", "https://a/feed")}), false);

  // The load is held until the store is built; a store that read its files
  // while being built would wait here until the time runs out.
  std::binary_semaphore built{0};
  std::atomic<bool> builtFirst{false};
  StoreOptions options;
  options.dir = dir_.string();
  options.client = client_;
  options.clock = &clock_;
  // The loading task records whether the release came within twenty seconds; the release comes
  // only after the constructor has returned.
  options.beforeLoad = [&] { builtFirst = built.try_acquire_for(20s); };
  Store store(options);
  built.release();
  // Calls made while the files are still being read wait for them.
  EXPECT_TRUE(store.Stale("world"));
  EXPECT_EQ(store.ResolveDirect("Headline stored before the restart"), "https://outlet.example/0");
  // True only if loading began after construction returned.
  EXPECT_TRUE(builtFirst);
}

TEST_F(StoreTest, ADeskStoredJustBeforeTheStoreEndsIsOnDiskWithItsLatestEntry) {
  auto entry = [](const std::string& title) {
    CacheEntry e;
    e.articles.push_back(Article{"1", title, "https://o.example/1", "O", "o", "", "", "", kNow, "war", false, false});
    e.fetched = kNow;
    return e;
  };
  {
    auto store = makeStore();
    // Two puts in a row: the file must end up holding the second.
    store->Put("war", entry("Older headline"));
    store->Put("war", entry("Latest headline"));
    store->Put("gaza", CacheEntry{});  // no stories: memory only
  }
  auto store = makeStore();
  ASSERT_TRUE(store->Stale("war"));
  // The second store reads war.json, which must hold the latest put whole.
  EXPECT_EQ(store->Stale("war")->articles.at(0).title, "Latest headline");
  EXPECT_FALSE(fs::exists(dir_ / "gaza.json"));
}

TEST(HeadlineIndex, TheFirstArticleOfATitleKeyStays) {
  HeadlineIndex index;
  Article first{"1", "Storm hits coast", "https://first.example/a", "", "", "", "", "", kNow, "", false, false};
  Article later = first;
  later.link = "https://later.example/b";
  later.title = "STORM HITS THE COAST!";
  Article googleNewsLess = first;
  // The expectations below show that this article with an ftp link is not the one the index keeps.
  googleNewsLess.link = "ftp://x";
  index.add(googleNewsLess);
  index.add(first);
  // Differs in case, an added word and punctuation, yet falls under the same key, where the first
  // article stays.
  index.add(later);
  EXPECT_EQ(index.article("storm hits coast")->link, "https://first.example/a");
  EXPECT_EQ(index.size(), 1u);
}

class StoreConcurrency : public StoreTest {};

TEST_F(StoreConcurrency, FetchesPutsAndReadsOfOneDeskAtOnce) {
  client_->answer("https://a/feed", feed(rss({{"Concurrent headline one", 10}, {"Concurrent headline two", 11}})));
  auto store = makeStore();
  Category d = desk("live", {source("a", "https://a/feed")});
  std::vector<std::thread> threads;
  // Eight threads each fetch and then read the same desk ten times; every read after a fetch must
  // see a whole entry with both stories.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        store->Fetch(Context(), d, false);
        auto entry = store->Stale("live");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->articles.size(), 2u);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Waits for the queued writes, so the file read next holds a whole entry.
  store->flushDisk();
  auto onDisk = json::decode<CacheEntry>(*readFileLimited((dir_ / "live.json").string(), 1 << 20));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->articles.size(), 2u);
}

// A child process stores desks in a loop and is killed at random moments;
// every desk file left behind must load whole.
TEST_F(StoreTest, DeskFilesSurviveAKillAtAnyMoment) {
  fs::create_directories(dir_);
  // A fixed seed makes the kill moments repeat from run to run.
  std::mt19937 random(42);
  for (int round = 0; round < 150; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      StoreOptions options;
      options.dir = dir_.string();
      // A client with no answers, since the child only stores desks and never fetches.
      options.client = std::make_shared<testing::FakeHttpClient>();
      Store store(options);
      for (int i = 0;; ++i) {
        if (i == 2) {
          // Both desks have reached the disk once: from here on, any moment may be the last.
          store.flushDisk();
          (void)!write(ready[1], "x", 1);
        }
        CacheEntry entry;
        // Between 50 and 99 stories, changing with each iteration so that successive files differ
        // in size.
        for (int j = 0; j < 50 + i % 50; ++j) {
          entry.articles.push_back(Article{std::to_string(j), "Headline number " + std::to_string(j),
                                           "https://o.example/" + std::to_string(i), "O", "o", "", "", "", kNow, "home",
                                           false, false});
        }
        // Alternates between two desks, so writes of both are in flight when the kill comes.
        store.Put(i % 2 ? "home" : "war", std::move(entry));
      }
    }
    close(ready[1]);
    char c;
    // Blocks until the child has flushed both desks once, so each file exists before the kill.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));  // a random moment, not a wait
    // SIGKILL gives the child no chance to finish a write in progress.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // A missing file is skipped; any file present must decode and hold stories.
    for (const char* name : {"home.json", "war.json"}) {
      if (!fs::exists(dir_ / name)) continue;
      auto bytes = readFileLimited((dir_ / name).string(), 1 << 24);
      ASSERT_TRUE(bytes);
      auto entry = json::decode<CacheEntry>(*bytes);
      ASSERT_TRUE(entry) << "round " << round << ": " << name << " is not whole";
      EXPECT_FALSE(entry->articles.empty());
    }
  }
  // A store started over the folder left by all the kills still loads at least one desk.
  auto store = makeStore();
  EXPECT_GE(store->size(), 1u);
}

}  // namespace
}  // namespace pelora::news
