/*
 * Tests the reader's fetching through Reader::extractArticle and through fetchPage and
 * resolveGoogleNews directly. A fixture wires two fake HTTP clients, one for page GETs and one for
 * HEADs, plus a fake clock into a Reader. The tests check the requests recorded by the fakes and
 * the fields of the ArticleRead that comes back. The timeout tests run the fetch on its own thread
 * and then advance the fake clock by hand. The last test drives a real curl resolution client
 * against a loopback server, to show that the HEAD's redirect is not followed.
 */
#include "reader/fetch.h"

#include <thread>

#include <gtest/gtest.h>

#include "net/curl_client.h"
#include "reader/reader.h"
#include "testing/fake_http_client.h"
#include "testing/gzip.h"
#include "testing/loopback.h"

namespace pelora::reader {
namespace {

using testing::FakeAnswer;
using testing::FakeHttpClient;

// The Google News article link that answerHead registers its HEAD answer on.
const char* const kGoogleNewsLink = "https://news.google.com/rss/articles/CBMiX2h0?oc=5";
// The user-content host, which must never receive a HEAD.
const char* const kUserContentLink = "https://news.googleusercontent.com/abc/story";
// The publisher page that the resolvers and Location answers point to.
const char* const kPublisher = "https://publisher.example/world/2024/story.html";

// A page of enough words to be an article.
std::string articlePage(const std::string& headline) {
  // The title becomes the headline. The four long paragraphs give the extractor enough text to
  // mark the page readable.
  std::string page = "<html><head><title>" + headline + "</title></head><body><article>";
  for (int i = 1; i <= 4; ++i) {
    page += "<p>Report " + std::to_string(i) +
            ": officials said on Tuesday that the river had risen, again, above the old marks, and crews worked "
            "through the night to hold the banks near the town, while families waited for news.</p>";
  }
  return page + "</article></body></html>";
}

// Builds a canned fake answer with just a status and a body; the headers are left for the caller
// to add.
FakeAnswer status(int code, std::string body = "") {
  FakeAnswer answer;
  answer.status = code;
  answer.body = std::move(body);
  return answer;
}

class ReaderFetchTest : public ::testing::Test {
 protected:
  // Page GETs go to this fake and HEAD requests to heads_, so each test can count the two kinds of
  // traffic separately.
  std::shared_ptr<FakeHttpClient> pages_ = std::make_shared<FakeHttpClient>();
  std::shared_ptr<FakeHttpClient> heads_ = std::make_shared<FakeHttpClient>();
  // The fake clock starts at a fixed Unix time. Deadlines pass only when a test advances it.
  FakeClock clock_{Time::fromUnix(1'700'000'000)};
  Reader reader_{ReaderOptions{pages_, heads_, &clock_, {}}};

  // Runs the whole reader pipeline with a background context, so no deadline applies except the
  // reader's own.
  ArticleRead open(const std::string& link, const std::string& title = "", const Resolver& resolver = nullptr,
                   const std::string& fallback = "") {
    return reader_.extractArticle(Context::background(), link, title, resolver, fallback, nullptr);
  }
  // Gives the free functions the same fakes and clock the Reader uses.
  Network network() { return Network{*pages_, *heads_, clock_}; }
  // A 302 with no Location when location is empty. That covers both the "no header" case and the
  // "header present" case.
  void answerHead(const std::string& location) {
    FakeAnswer head = status(302);
    if (!location.empty()) head.headers = {{"Location", location}};
    heads_->answer(kGoogleNewsLink, head);
  }
};

TEST_F(ReaderFetchTest, LinksThatAreNotWebAddressesFailWithoutTraffic) {
  // An uppercase scheme and an empty string count as not being web addresses, just like ftp.
  for (const char* link : {"ftp://publisher.example/story", "HTTPS://publisher.example/story", ""}) {
    ArticleRead read = open(link);
    EXPECT_EQ(read.errorCode, "badLink") << link;
    EXPECT_EQ(read.error, "That link cannot be opened.");
    EXPECT_EQ(read.url, link);
    EXPECT_EQ(read.finalUrl, link);
    EXPECT_FALSE(read.readable);
  }
  // Bad links are rejected before any request is made.
  EXPECT_TRUE(pages_->requests().empty());
  EXPECT_TRUE(heads_->requests().empty());
}

TEST_F(ReaderFetchTest, GoogleNewsLocationIsFetchedWithItsOwnReferer) {
  answerHead(kPublisher);
  pages_->answer(kPublisher, status(200, articlePage("River rises")));
  ArticleRead read = open(kGoogleNewsLink);
  EXPECT_TRUE(read.readable) << read.error;
  EXPECT_TRUE(read.resolved);
  EXPECT_EQ(read.url, kGoogleNewsLink);
  EXPECT_EQ(read.finalUrl, kPublisher);  // the page names no canonical address

  const auto heads = heads_->requests();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].method, "HEAD");
  EXPECT_EQ(heads[0].headers, (net::Headers{{"User-Agent", net::kUserAgent}}));
  const auto gets = pages_->requests();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].url, kPublisher);
  // The referer sent is the publisher's origin, with no path, taken from the resolved address
  // rather than from the Google News link.
  EXPECT_NE(std::find(gets[0].headers.begin(), gets[0].headers.end(),
                      std::pair<std::string, std::string>{"Referer", "https://publisher.example"}),
            gets[0].headers.end());
}

TEST_F(ReaderFetchTest, UnresolvedGoogleNewsLinks) {
  // Stands in for a title lookup: only the headline "River rises" maps to the publisher.
  const Resolver knows = [](const std::string& headline) -> std::optional<std::string> {
    if (headline == "River rises") return kPublisher;
    return std::nullopt;
  };
  pages_->answer(kPublisher, status(200, articlePage("River rises")));
  const std::string googleNews =
      "This story came through Google News, whose links cannot be followed. Use Open original to read it at the "
      "publisher instead.";

  // A missing Location and a relative one must both fall through to the title resolver.
  for (const std::string location : {"", "/relative/story"}) {
    answerHead(location);
    ArticleRead byTitle = open(kGoogleNewsLink, "River rises", knows);
    EXPECT_TRUE(byTitle.readable) << location;
    EXPECT_TRUE(byTitle.resolved);
    EXPECT_EQ(byTitle.finalUrl, kPublisher);

    // With no title the resolver cannot help. The fallback is used only as the reported finalUrl,
    // and the publisher is not fetched from it.
    ArticleRead noTitle = open(kGoogleNewsLink, "", knows, "https://publisher.example");
    EXPECT_EQ(noTitle.errorCode, "googleNews");
    EXPECT_EQ(noTitle.error, googleNews);
    EXPECT_EQ(noTitle.finalUrl, "https://publisher.example");
    EXPECT_FALSE(noTitle.resolved);

    // The fallback lacks a scheme, so finalUrl stays the original link.
    ArticleRead unknown = open(kGoogleNewsLink, "Another story", knows, "publisher.example");
    EXPECT_EQ(unknown.errorCode, "googleNews");
    EXPECT_EQ(unknown.finalUrl, kGoogleNewsLink);  // a fallback that is no web address is not used
  }
}

TEST_F(ReaderFetchTest, UserContentHostIsNeverAskedWithHead) {
  const Resolver knows = [](const std::string&) -> std::optional<std::string> { return kPublisher; };
  pages_->answer(kPublisher, status(200, articlePage("River rises")));
  ArticleRead read = open(kUserContentLink, "River rises", knows);
  EXPECT_TRUE(read.readable);
  EXPECT_TRUE(read.resolved);
  EXPECT_TRUE(heads_->requests().empty());
  // Without a title and resolver, a user-content link has no way to its publisher.
  EXPECT_EQ(open(kUserContentLink).errorCode, "googleNews");
}

TEST_F(ReaderFetchTest, SecondAttemptAndClassification) {
  struct Case {
    // The fake answers these statuses in turn, one per request.
    std::vector<int> statuses;  // answers in turn
    size_t requests;
    std::string code;
    std::string error;
  } cases[] = {
      {{403, 200}, 2, "", ""},
      {{403, 500}, 2, "blocked", "The publisher blocked the request. Open the original in your browser."},
      {{401, 404}, 2, "blocked", "The publisher blocked the request. Open the original in your browser."},
      {{500}, 1, "httpError", "The publisher returned an error (HTTP 500)."},
      {{405, 405}, 2, "httpError", "The publisher returned an error (HTTP 405)."},
      {{406, 406}, 2, "httpError", "The publisher returned an error (HTTP 406)."},
      {{429, 429}, 2, "rateLimited", "The publisher is rate-limiting us. Try again shortly."},
      {{404}, 1, "gone", "That story is no longer at this address."},
      {{410}, 1, "httpError", "The publisher returned an error (HTTP 410)."},
  };
  for (const Case& c : cases) {
    auto pages = std::make_shared<FakeHttpClient>();
    std::vector<FakeAnswer> answers;
    // Only a 200 carries an article; refusals carry a short body.
    for (int code : c.statuses) answers.push_back(status(code, code == 200 ? articlePage("Second") : "refused"));
    pages->answerInTurn(kPublisher, answers);
    // Each case gets a fresh page fake, so request counts do not carry over between cases.
    Reader reader(ReaderOptions{pages, heads_, &clock_, {}});
    ArticleRead read = reader.extractArticle(Context::background(), kPublisher, "", nullptr, "", nullptr);
    EXPECT_EQ(read.errorCode, c.code) << c.statuses[0];
    EXPECT_EQ(read.error, c.error) << c.statuses[0];
    EXPECT_EQ(read.readable, c.code.empty());
    // One request means no second attempt was made; two means the retry ran.
    ASSERT_EQ(pages->requests().size(), c.requests) << c.statuses[0];
    if (c.requests == 2) {
      // The retry drops the Referer and sends only these three headers.
      EXPECT_EQ(pages->requests()[1].headers, (net::Headers{{"User-Agent", net::kUserAgent},
                                                            {"Accept", "text/html,application/xhtml+xml"},
                                                            {"Accept-Encoding", "gzip"}}));
    }
  }
}

TEST_F(ReaderFetchTest, TransportFailureIsUnreachable) {
  FakeAnswer broken;
  broken.error = "Could not resolve host: publisher.example";
  // A transport error with no status classifies as unreachable, and no retry is made.
  pages_->answer(kPublisher, broken);
  ArticleRead read = open(kPublisher);
  EXPECT_EQ(read.errorCode, "unreachable");
  EXPECT_EQ(read.error, "The story could not be loaded. Check your connection, or open the original in your browser.");
  EXPECT_EQ(pages_->requests().size(), 1u);
}

TEST_F(ReaderFetchTest, SevenMebibytePageUnderEachAttempt) {
  // 7 MiB sits above the first cap of 6 MiB and under the second cap of 8 MiB.
  const std::string big(7 * 1024 * 1024, 'x');
  pages_->answer(kPublisher, status(200, big));
  auto first = fetchPage(Context::background(), network(), kPublisher, "");
  ASSERT_TRUE(first);
  // The first attempt cuts the body to 6 MiB, which still counts as success.
  EXPECT_EQ(first->bytes.size(), kFirstAttemptMaxBody);

  // After a 403 the retry returns all 7,340,032 bytes.
  pages_->answerInTurn(kPublisher, {status(403), status(200, big)});
  auto second = fetchPage(Context::background(), network(), kPublisher, "");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes.size(), big.size());

  // The 9 MiB size is measured after inflation, so the second cap applies to the unpacked bytes.
  FakeAnswer gzipped = status(200, testing::gzip(std::string(9 * 1024 * 1024, 'y')));
  gzipped.headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "text/html; charset=utf-8"}};
  pages_->answerInTurn(kPublisher, {status(429), gzipped});
  auto capped = fetchPage(Context::background(), network(), kPublisher, "");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->bytes.size(), kSecondAttemptMaxBody);
  // Parameters after the media type, here the charset, are not part of mediaType.
  EXPECT_EQ(capped->mediaType, "text/html");
}

TEST_F(ReaderFetchTest, EachPageAttemptEndsAfterTwentyTwoSecondsOfTheClock) {
  FakeAnswer silent;
  silent.hang = true;
  pages_->answer(kPublisher, silent);
  Result<net::Body> got = fail("not run");
  // The fetch blocks on the hanging answer, so it runs on its own thread while this thread drives
  // the clock.
  std::thread opener([&] { got = fetchPage(Context::background(), network(), kPublisher, ""); });
  while (clock_.pendingTimeouts() == 0) std::this_thread::yield();
  // After 21 of the 22 s the deadline is still pending, which checks the limit is not shorter.
  clock_.advance(std::chrono::seconds(21));
  EXPECT_EQ(clock_.pendingTimeouts(), 1u);
  clock_.advance(std::chrono::seconds(1));
  opener.join();
  ASSERT_FALSE(got);
  // A deadline failure has no HTTP status and so maps to unreachable.
  EXPECT_EQ(got.error().message, "context deadline exceeded");
  EXPECT_EQ(errCode(got.error()), "unreachable");
}

TEST_F(ReaderFetchTest, ResolutionEndsAfterTenSecondsOfTheClock) {
  FakeAnswer silent;
  silent.hang = true;
  heads_->answer(kGoogleNewsLink, silent);
  // Starts as a non-empty value, so a nullopt afterwards proves the resolver ran.
  std::optional<std::string> found = "not run";
  std::thread resolver([&] { found = resolveGoogleNews(Context::background(), network(), kGoogleNewsLink); });
  while (clock_.pendingTimeouts() == 0) std::this_thread::yield();
  // Nine seconds leaves the 10 s resolve deadline pending. The next second ends it.
  clock_.advance(std::chrono::seconds(9));
  EXPECT_EQ(clock_.pendingTimeouts(), 1u);
  clock_.advance(std::chrono::seconds(1));
  resolver.join();
  EXPECT_FALSE(found);
}

TEST(ReaderClients, ResolutionHeadIsNeverFollowed) {
  testing::LoopbackServer server;
  server.server().Get("/articles/x", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "https://publisher.example/story");
  });
  server.start();
  // A real curl client with redirects off is used, so the 302 returns as is and its Location is
  // read.
  auto resolution = net::makeCurlClient(resolutionClientConfig());
  FakeClock clock(Time::fromUnix(1'700'000'000));
  // The loopback address stands in for the Google News host's path.
  const std::string link = server.url("/articles/x") + "?via=news.google.com/";
  // The same client fills both slots of Network; only resolution is used here.
  auto found = resolveGoogleNews(Context::background(), Network{*resolution, *resolution, clock}, link);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "https://publisher.example/story");
}

}  // namespace
}  // namespace pelora::reader
