// The world's content without the network: every catalogue feed reads into
// stories, Google News feeds share headlines with the outlets, new stories
// appear as time passes, scenarios parse and match as documented.
#include "world.h"

#include <set>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "news/catalogue.h"
#include "news/feed_parser.h"
#include "news/merge.h"
#include "scenario.h"
#include "translation.h"

namespace pelora::newswire {
namespace {

WireRequest requestFor(const std::string& url) {
  WireRequest r;
  r.method = "GET";
  r.scheme = url.substr(0, url.find("://"));
  std::string rest = url.substr(url.find("://") + 3);
  r.host = rest.substr(0, rest.find('/'));
  r.target = rest.substr(rest.find('/'));
  return r;
}

// Looks among the catalogue's outlets first, then among every desk's sources, where the Google
// News feeds are, by exact URL. A URL found in neither gives a default Source, whose empty id the
// first test asserts against.
Source sourceFor(const std::string& url) {
  for (const auto& [id, source] : news::catalogue().sources) {
    if (source->url == url) return *source;
  }
  for (const Category& desk : news::catalogue().categories) {
    for (const SourceRef& source : desk.sources) {
      if (source->url == url) return *source;
    }
  }
  return Source{};
}

// The fake clock pins "now", so publication times, and with them the stories each feed yields,
// repeat from run to run.
TEST(World, EveryCatalogueFeedReadsIntoStories) {
  Scenario scenario = *Scenario::parse("");
  FakeClock clock(Time::fromUnix(1767225600));
  World world(scenario, clock);
  std::set<std::string> outletKeys, googleKeys;
  size_t feeds = 0;
  for (const std::string& url : world.feedUrls()) {
    SCOPED_TRACE(url);
    Source source = sourceFor(url);
    ASSERT_FALSE(source.id.empty());
    Reply reply = world.answer(requestFor(url));
    ASSERT_EQ(reply.status, 200);
    auto stories = news::parseFeed(reply.body, source, clock.now());
    ASSERT_TRUE(stories) << stories.error().message;
    EXPECT_GE(stories->size(), 10u);
    // Google News feeds are told from outlets by their kind, and their title keys go to a separate
    // set, so the two sets can be compared below.
    bool google = source.kind == FeedKind::gsearch;
    for (const Article& a : *stories) {
      (google ? googleKeys : outletKeys).insert(news::titleKey(a.title));
      if (google) {
        // A Google News item must name its outlet rather than "Google News" and carry the outlet's
        // address.
        EXPECT_NE(a.source, "Google News");
        EXPECT_FALSE(a.sourceUrl.empty());
      }
      // Pictures are expected only from outlets whose catalogue entry says they have them.
      if (source.hasImage && !google) {
        EXPECT_TRUE(a.hasImage) << a.title;
      }
    }
    ++feeds;
  }
  EXPECT_EQ(feeds, 43u + 13u);
  size_t shared = 0;
  // Counts the Google News title keys that also occur in some outlet feed.
  for (const std::string& key : googleKeys) shared += outletKeys.count(key);
  EXPECT_GT(shared, 20u);  // merging has direct copies to lend to Google News items
}

TEST(World, NewStoriesAppearAtTheScenarioPace) {
  Scenario scenario = *Scenario::parse("stories-every = 30s\n[www.aljazeera.com]\nstories-every = off\n");
  FakeClock clock(Time::fromUnix(1767225600));
  World world(scenario, clock);
  auto titles = [&](const std::string& url) {
    auto stories = news::parseFeed(world.answer(requestFor(url)).body, sourceFor(url), clock.now());
    std::vector<std::string> out;
    for (const Article& a : *stories) out.push_back(a.title);
    return out;
  };
  const std::string paced = "https://www.bellingcat.com/feed/", still = "https://www.aljazeera.com/xml/rss/all.xml";
  auto before = titles(paced), stillBefore = titles(still);
  // 95 s passes the 30, 60 and 90 s marks, so exactly three new stories.
  clock.advance(std::chrono::seconds(95));
  auto after = titles(paced);
  // The feed keeps its length, so new stories push the oldest off the end.
  ASSERT_EQ(after.size(), before.size());
  // Three new stories (one per 30 s) lead the feed; the rest moved down.
  EXPECT_EQ(after[3], before[0]);
  // None of the three leading titles was in the feed before.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::count(before.begin(), before.end(), after[size_t(i)]), 0);
  // The host with pacing off serves the same titles as before.
  EXPECT_EQ(titles(still), stillBefore);
  // The new stories are recent, so the live poller may report them.
  auto stories = news::parseFeed(world.answer(requestFor(paced)).body, sourceFor(paced), clock.now());
  // The newest story is at most one period (30 s) old.
  EXPECT_LE(clock.now() - (*stories)[0].published, std::chrono::seconds(30));
}

TEST(World, GoogleNewsWindowAndSearchesFollowTheQuery) {
  Scenario scenario = *Scenario::parse("");
  FakeClock clock(Time::fromUnix(1767225600));
  World world(scenario, clock);
  std::string url = news::gnewsURL("", "solar storms", "1h");
  Source source;
  source.id = "gnews.search";
  source.name = "Google News";
  source.kind = FeedKind::gsearch;
  auto stories = news::parseFeed(world.answer(requestFor(url)).body, source, clock.now());
  ASSERT_TRUE(stories);
  ASSERT_FALSE(stories->empty());
  for (const Article& a : *stories) {
    // rfind(…, 0) == 0 is a prefix test: every title opens with the query, capitalised.
    EXPECT_EQ(a.title.rfind("Solar storms", 0), 0u) << a.title;
    // Every story falls inside the "1h" window the URL asked for.
    EXPECT_LE(clock.now() - a.published, std::chrono::hours(1));
  }
}

TEST(Translation, PersianRenderingIsDeterministicAndDiffers) {
  EXPECT_EQ(persianRendering("Hello, 42?"), "هەللو، ۴۲؟");
  // The rendering ignores letter case.
  EXPECT_EQ(persianRendering("Hello, 42?"), persianRendering("hello, 42?"));
  WireRequest request =
      requestFor("https://api.mymemory.translated.net/get?q=" + std::string(501, 'a') + "&langpair=en%7Cfa");
  auto reply = translationReply(request);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("QUERY LENGTH LIMIT"), std::string::npos);
}

TEST(Scenario, BuiltinsParseAndNamedSectionsOverrideInOrder) {
  // Every built-in scenario name must load.
  for (const std::string& name : Scenario::builtinNames()) EXPECT_TRUE(Scenario::load(name)) << name;
  auto s = Scenario::parse(
      "latency = 10ms..20ms\ngzip = on\n"
      "[*.example.com]\nstatus = 500\n"
      "[www.example.com/feed]\nstatus = 200\ngzip = off\ntruncate = 25%\n");
  ASSERT_TRUE(s) << s.error().message;
  // A host no section matches gets only the top-level settings; status 0 means no status is
  // forced.
  Knobs base = s->knobsFor("other.org", "/");
  EXPECT_EQ(base.latencyMin.count(), 10);
  EXPECT_EQ(base.latencyMax.count(), 20);
  EXPECT_EQ(base.status, 0);
  // "*.example.com" also matches example.com itself, and host matching ignores case.
  EXPECT_EQ(s->knobsFor("example.com", "/").status, 500);
  EXPECT_EQ(s->knobsFor("news.EXAMPLE.com", "/x").status, 500);
  // The later section overrides the wildcard's status and the top-level gzip; "/feed" matches
  // "/feed/rss" as a path prefix.
  Knobs feed = s->knobsFor("www.example.com", "/feed/rss");
  EXPECT_EQ(feed.status, 200);
  EXPECT_FALSE(feed.gzip);
  EXPECT_EQ(feed.truncatePercent, 25);
  EXPECT_TRUE(s->knobsFor("www.example.com", "/other").gzip);
  // notexample.com does not match "*.example.com": the wildcard matches whole labels, not any
  // string ending.
  EXPECT_FALSE(s->knobsFor("notexample.com", "/").status);
  EXPECT_TRUE(Scenario::load("offline")->refusesHost("www.theguardian.com"));
}

TEST(Scenario, MistakesAreReportedWithTheirLine) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"latency = fast\n", "test:1: bad value \"fast\" for latency"},
      {"\n[a.test]\nspeed = 3\n", "test:3: unknown setting \"speed\""},
      {"[a.test\n", "test:1: bad section"},
      {"status = 99\n", "test:1: bad value"},
      {"latency = 2s..1s\n", "test:1: bad value"},
      {"fail = explode\n", "test:1: bad value"},
      {"huge = 3 parsecs\n", "test:1: bad value"},
      {"just words\n", "test:1: expected key = value"},
  };
  for (const Case& c : cases) {
    // "test" is the name errors are prefixed with, as "test:<line>:".
    auto s = Scenario::parse(c.text, "test");
    ASSERT_FALSE(s) << c.text;
    // Only the start of each message is checked, so messages may go on with detail.
    EXPECT_EQ(s.error().message.rfind(c.error, 0), 0u) << s.error().message;
  }
  // MiB is 2^20 bytes, so 7 MiB is 7 << 20.
  EXPECT_EQ(parseSize("7MiB"), size_t(7) << 20);
  EXPECT_EQ(parseDuration("1.5s"), Millis(1500));
}

}  // namespace
}  // namespace pelora::newswire
