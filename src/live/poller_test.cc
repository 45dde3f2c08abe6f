/*
 * Tests of Poller over a fake HTTP client and a fake clock, with one live desk of two RSS sources.
 * publish sets a feed body whose dates are relative to the fake clock, and poll polls only that
 * desk. The cases cover priming on the first poll, seeding from a stored copy, the limit of sixty,
 * a poll where every source fails, snapshot before any poll, changing the interval while the run
 * loop waits and stopping it, and how the ticker drops duplicates.
 */
#include "live/poller.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/records_json.h"
#include "testing/fake_http_client.h"
#include "news/finish.h"

namespace pelora::live {
namespace {

using namespace std::chrono_literals;

// A fixed instant, so the expected times can be written exactly.
const Time kNow = *Time::parseRFC3339("2026-12-15T12:00:00Z");

struct Item {
  std::string title;
  Duration age;
};

class PollerTest : public ::testing::Test {
 protected:
  PollerTest() {
    desk_.id = "live";
    desk_.name = "Live";
    desk_.live = true;
    // Two sources, so a poll where both fail still counts sources as 2; source b answers only once
    // a test publishes to its URL.
    desk_.sources = {std::make_shared<const Source>(Source{"a", "A", "https://a/feed", FeedKind::rss, false, 50, ""}),
                     std::make_shared<const Source>(Source{"b", "B", "https://b/feed", FeedKind::rss, false, 50, ""})};
    news::StoreOptions options;
    options.client = client_;
    options.clock = &clock_;
    store_ = std::make_unique<news::Store>(options);
  }

  // The feed now carries these items, published `age` before the clock's now.
  void publish(const std::vector<Item>& items, const std::string& url = "https://a/feed") {
    // Links are numbered from 0 within one feed, and each pubDate is the clock's now minus the
    // item's age.
    std::string doc = "<rss><channel>";
    int n = 0;
    for (const auto& item : items) {
      doc += "<item><title>" + item.title + "</title><link>https://a.example/" + std::to_string(n++) +
             "</link><pubDate>" + (clock_.now() - item.age).rfc3339() + "</pubDate></item>";
    }
    testing::FakeAnswer answer;
    answer.body = doc + "</channel></rss>";
    client_->answer(url, answer);
  }

  // Only desk_ is polled, not the catalogue's live desks.
  LiveStats poll() { return poller_.pollCategories(Context(), *store_, {&desk_}); }

  static std::vector<std::string> titles(const LiveStats& s) {
    std::vector<std::string> out;
    if (s.breaking) {
      for (const auto& a : *s.breaking) out.push_back(a.title);
    }
    return out;
  }

  std::shared_ptr<testing::FakeHttpClient> client_ = std::make_shared<testing::FakeHttpClient>();
  FakeClock clock_{kNow};
  Category desk_;
  std::unique_ptr<news::Store> store_;
  // The 90-second interval behind the expected interval of 90 and the nextPoll values.
  Poller poller_{90s, &clock_};
};

TEST_F(PollerTest, AFirstRunWithoutStoredCopiesPrimesThenReportsNewRecentStories) {
  publish({{"Ceasefire talks begin in the capital", 10min}});
  // The first poll only primes: the story is remembered (totalSeen 1) but not reported.
  LiveStats first = poll();
  EXPECT_FALSE(first.breaking);
  EXPECT_EQ(first.count, 0);
  EXPECT_EQ(first.totalSeen, 1);
  EXPECT_TRUE(first.online);

  // At kNow+90s the 12-minute story is already seen, the 5-minute one is new, and the 3-hour one
  // lies outside the two-hour window; nextPoll is 90s+90s = 180s after kNow.
  clock_.advance(90s);
  publish({{"Ceasefire talks begin in the capital", 12min},
           {"Explosion reported near the harbour", 5min},
           {"An old story surfaces again today", 3h}});
  LiveStats second = poll();
  EXPECT_EQ(titles(second), (std::vector<std::string>{"Explosion reported near the harbour"}));
  EXPECT_TRUE((*second.breaking)[0].breaking);
  EXPECT_EQ(second.totalSeen, 2);  // the old story is not remembered
  EXPECT_EQ(second.lastPoll, kNow + 90s);
  EXPECT_EQ(second.nextPoll, kNow + 180s);
  EXPECT_EQ(second.interval, 90);
  EXPECT_EQ(second.newest, clock_.now() - 5min);
  // Stored copies keep breaking false.
  for (const auto& a : store_->Stale("live")->articles) EXPECT_FALSE(a.breaking);
}

TEST_F(PollerTest, AStartWithAStoredCopyReportsAtTheFirstPoll) {
  // The stored copy seeds the seen ids before the first poll, so that poll already reports, but
  // only the fresh story.
  store_->Put("live", news::CacheEntry{{Article{news::storyIDOfTitle("Stored story from before the start"),
                                                "Stored story from before the start", "https://a.example/s", "A", "a",
                                                "", "", "", kNow - 30min, "live", false, false}},
                                       {},
                                       kNow - 30min});
  publish({{"Stored story from before the start", 30min}, {"Fresh story after the restart", 1min}});
  EXPECT_EQ(titles(poll()), (std::vector<std::string>{"Fresh story after the restart"}));
}

TEST_F(PollerTest, ReportsAtMostTheSixtyNewest) {
  publish({{"Priming story for the live desk", 1min}});
  poll();
  // 75 new stories over two feeds (a feed contributes at most 40).
  std::vector<Item> first, second;
  // Even i go to feed a (38 items) and odd i to feed b (37); story i is i+1 minutes old, so newest
  // first runs 0, 1, … and the sixty kept are 0 to 59.
  for (int i = 0; i < 75; ++i) {
    (i % 2 ? second : first).push_back({"Breaking development number " + std::to_string(i), 1min * (i + 1)});
  }
  publish(first);
  publish(second, "https://b/feed");
  LiveStats s = poll();
  ASSERT_EQ(s.count, 60);
  ASSERT_EQ(s.breaking->size(), 60u);
  EXPECT_EQ(s.breaking->front().title, "Breaking development number 0");
  EXPECT_EQ(s.breaking->back().title, "Breaking development number 59");
}

TEST_F(PollerTest, APollWhereEverySourceFails) {
  // No answers are set, so both sources fail: offline, nothing reported, and newest is unset and
  // absent from the JSON.
  LiveStats s = poll();  // nothing stored, nothing answers
  EXPECT_FALSE(s.online);
  EXPECT_FALSE(s.breaking);
  EXPECT_FALSE(s.newest);
  EXPECT_EQ(s.sources, 2);
  EXPECT_EQ(s.liveSrcs, 0);
  EXPECT_EQ(json::toJson(s).find("newest"), std::string::npos);
}

TEST_F(PollerTest, SnapshotBeforeTheFirstPoll) {
  // lastPoll is zero, so the defaults apply, and the clock has not moved, so nextPoll is kNow+90s.
  LiveStats s = poller_.snapshot();
  EXPECT_TRUE(s.online);
  ASSERT_TRUE(s.breaking);
  EXPECT_TRUE(s.breaking->empty());
  EXPECT_EQ(s.interval, 90);
  EXPECT_EQ(s.nextPoll, kNow + 90s);
}

class PollerConcurrency : public PollerTest {};

TEST_F(PollerConcurrency, AWaitAlreadyBegunKeepsItsLength) {
  std::atomic<int> ticks{0};
  Context ctx = Context().withCancel();
  std::thread loop([&] { poller_.run(ctx, *store_, [&](const LiveStats&) { ++ticks; }); });
  // The loop polls at once and then sleeps; once it is asleep, exactly one tick has run.
  ASSERT_TRUE(clock_.awaitSleepers(1));
  EXPECT_EQ(ticks, 1);
  // The change comes after the 90-second wait began, so the recorded sleeps are 90s and then 30s.
  poller_.setInterval(30s);
  clock_.advance(90s);  // ends the 90-second wait begun before the change
  while (clock_.sleeps().size() < 2) std::this_thread::yield();
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(clock_.sleeps(), (std::vector<Duration>{90s, 30s}));
  // Stop cancels the wait context, so the 30-second sleep ends and run returns.
  poller_.Stop();
  poller_.Stop();  // a second raise does nothing
  loop.join();
  // A second run after the loop ended polls once and leaves at once: the stop signal stays raised.
  poller_.run(ctx, *store_, nullptr);
}

TEST_F(PollerTest, TheTickerTakesEachStoryOnceNewestFirst) {
  // The id is derived from the title, so equal titles on two desks share an id.
  auto article = [](const std::string& title, Duration age) {
    return Article{
        news::storyIDOfTitle(title), title, "https://x.example/", "X", "x", "", "", "", kNow - age, "", false, false};
  };
  std::vector<Article> home;
  // Home stories are 2 to 41 minutes old; 41 distinct stories are cut to 30.
  for (int i = 0; i < 40; ++i) home.push_back(article("Home desk story number " + std::to_string(i), 1min * (i + 2)));
  store_->Put("home", news::CacheEntry{home, {}, kNow});
  // The live desk repeats home story 0 (same id), so the ticker keeps it only once.
  store_->Put("live", news::CacheEntry{
                          {article("Home desk story number 0", 2min), article("Live only story", 1min)}, {}, kNow});
  std::vector<Article> ticker = TickerArticles(*store_);
  ASSERT_EQ(ticker.size(), kTickerLength);
  // The live-only story, one minute old, is newest; after the duplicate is dropped, home story 1
  // follows home story 0.
  EXPECT_EQ(ticker[0].title, "Live only story");
  EXPECT_EQ(ticker[1].title, "Home desk story number 0");
  EXPECT_NE(ticker[2].title, "Home desk story number 0");
  for (const auto& a : ticker) EXPECT_TRUE(a.breaking);
}

}  // namespace
}  // namespace pelora::live
