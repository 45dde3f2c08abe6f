/*
 * Exercises get, readBody and feedReferer over several clients and servers. A loopback HTTP server
 * driven through the libcurl client covers statuses, headers, encodings and the cap. A silent
 * server and a refusing socket produce transport failures. Fake clients cover a client that never
 * calls the header hook and one that streams in small pieces. Each fixture test registers its
 * routes before calling server_.start(), and the fixture's fetch always uses a background context.
 */
#include "net/get.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "net/curl_client.h"
#include "testing/fake_http_client.h"
#include "testing/gzip.h"
#include "testing/loopback.h"

namespace pelora::net {
namespace {

using testing::FakeAnswer;
using testing::FakeHttpClient;
using testing::LoopbackServer;
using testing::LoopbackSocket;
using testing::SilentServer;

class GetTest : public ::testing::Test {
 protected:
  LoopbackServer server_;  // declared first: the client closes its connections before the server stops
  std::shared_ptr<HttpClient> client_ = makeCurlClient(feedClientConfig());
  httplib::Server& routes() { return server_.server(); }
  Result<Body> fetch(const std::string& path, const std::string& referer = "") {
    return get(Context::background(), *client_, server_.url(path), referer);
  }
};

TEST_F(GetTest, StatusOutside2xxNamesTheRequestedAddress) {
  // /old redirects to /gone, so the 404 comes from a different address than the one asked for.
  routes().Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/gone"); });
  routes().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such feed", "text/plain");
  });
  routes().Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server_.start();

  auto gone = fetch("/old");
  ASSERT_FALSE(gone);
  // The message names /old, the requested address, not /gone where the 404 came from.
  EXPECT_EQ(gone.error().message, "http 404 from " + server_.url("/old"));
  EXPECT_EQ(gone.error().httpStatus, 404);

  auto busy = fetch("/busy");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "http 503 from " + server_.url("/busy"));
}

TEST_F(GetTest, SendsTheProgramsHeadersAndRefererOnlyWhenGiven) {
  std::mutex mu;
  std::vector<httplib::Headers> seen;
  routes().Get("/feed", [&](const httplib::Request& req, httplib::Response& res) {
    // The server may run handlers on its own threads, so the shared vector is guarded.
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req.headers);
    res.set_content("<rss/>", "application/octet-stream");
  });
  server_.start();
  // The first fetch sends a Referer; the second passes the default empty one, which must send
  // none.
  ASSERT_TRUE(fetch("/feed", "https://news.example"));
  ASSERT_TRUE(fetch("/feed"));

  ASSERT_EQ(seen.size(), 2u);
  for (const auto& headers : seen) {
    auto value = [&](const char* name) {
      auto it = headers.find(name);
      return it == headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(value("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/125.0.0.0 Safari/537.36");
    EXPECT_EQ(value("Accept"),
              "application/rss+xml, application/atom+xml, application/xml;q=0.9, text/xml;q=0.9, */*;q=0.8");
    EXPECT_EQ(value("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(value("Accept-Encoding"), "gzip");
    // A single Accept-Encoding shows the client added none of its own beside get's.
    EXPECT_EQ(headers.count("Accept-Encoding"), 1u);
    // No cookie is sent, even on the second request to the same server.
    EXPECT_EQ(headers.count("Cookie"), 0u);
  }
  EXPECT_EQ(seen[0].find("Referer")->second, "https://news.example");
  EXPECT_EQ(seen[1].count("Referer"), 0u);
}

TEST_F(GetTest, ContentEncodings) {
  const std::string feed = "<rss><channel><title>Desk</title></channel></rss>";
  const std::string packed = testing::gzip(feed);
  // Each case pairs a Content-Encoding label and the bytes sent with the expected body or an
  // error. "capitals" checks that the label matches in any case, and "two members" checks the
  // reset between concatenated gzip members. "brotli passes" shows that a non-gzip label leaves
  // the bytes untouched; its explicit length keeps the embedded NUL. The last three are decoder
  // errors: a plain body, a stream cut in half, and no bytes at all.
  struct Case {
    const char* name;
    std::string encoding;
    std::string sent;
    std::optional<std::string> body;  // nullopt: an error
  } cases[] = {
      {"lower", "gzip", packed, feed},
      {"capitals", "GZIP", packed, feed},
      {"two members", "gzip", packed + testing::gzip("<!-- more -->"), feed + "<!-- more -->"},
      {"brotli passes", "br", std::string("\x1b\x30\x00\xf8 raw", 8), std::string("\x1b\x30\x00\xf8 raw", 8)},
      {"none", "", feed, feed},
      {"not gzip", "gzip", feed, std::nullopt},
      {"cut short", "gzip", packed.substr(0, packed.size() / 2), std::nullopt},
      {"empty gzip", "gzip", "", std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::string path = "/c" + std::to_string(index++);
    // Each handler holds a reference to its array element, which lives through every fetch below.
    routes().Get(path, [&c](const httplib::Request&, httplib::Response& res) {
      if (!c.encoding.empty()) res.set_header("Content-Encoding", c.encoding);
      res.set_content(c.sent, "application/octet-stream");
    });
  }
  server_.start();
  index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fetch("/c" + std::to_string(index++));
    if (c.body) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->bytes, *c.body);
    } else {
      ASSERT_FALSE(got);
      // rfind from position 0 is a starts-with test: every decoding failure carries the "gzip: "
      // prefix.
      EXPECT_EQ(got.error().message.rfind("gzip: ", 0), 0u) << got.error().message;
    }
  }
}

TEST_F(GetTest, BodyIsCutAtSixMebibytes) {
  // 7 << 20 is 7,340,032 bytes, a mebibyte past the 6,291,456-byte cap; the repeating alphabet
  // makes any shifted or misplaced byte fail the prefix comparison.
  std::string big(7 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::string packed = testing::gzip(big);
  routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  routes().Get("/big.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "application/octet-stream");
  });
  // An endless body: only stopping the transfer at the cap ends this request
  // before the client's time limit.
  routes().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      // Each call writes another 64 KiB and never signals an end.
      static const std::string block(64 * 1024, 'x');
      return sink.write(block.data(), block.size());
    });
  });
  server_.start();

  for (const char* path : {"/big", "/big.gz"}) {
    SCOPED_TRACE(path);
    auto got = fetch(path);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->bytes.size(), kMaxBody);
    // Plain and gzip bodies alike keep exactly the first kMaxBody decoded bytes.
    EXPECT_TRUE(got->bytes == std::string_view(big).substr(0, kMaxBody));
  }
  auto endless = fetch("/endless");
  ASSERT_TRUE(endless) << endless.error().message;
  // The cap is exactly 96 blocks of 64 KiB, so the body is all 'x' up to it.
  EXPECT_EQ(endless->bytes, std::string(kMaxBody, 'x'));
}

TEST_F(GetTest, MediaTypeIsContentTypeUpToItsFirstSemicolon) {
  // The cut is at the first semicolon only, keeping spaces and case; a value that starts with ';'
  // gives an empty media type.
  struct Case {
    const char* contentType;
    const char* mediaType;
  } cases[] = {
      {"text/xml; charset=utf-8", "text/xml"},
      {"Text/XML ;x", "Text/XML "},
      {"application/rss+xml", "application/rss+xml"},
      {";charset=utf-8", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    routes().Get("/m" + std::to_string(index++), [&c](const httplib::Request&, httplib::Response& res) {
      res.body = "<rss/>";
      res.set_header("Content-Type", c.contentType);
    });
  }
  server_.start();
  index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    auto got = fetch("/m" + std::to_string(index++));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->mediaType, c.mediaType);
    EXPECT_EQ(got->bytes, "<rss/>");
  }
}

TEST_F(GetTest, EmptyBodyIsNoError) {
  // Status only and no content, so the reader sees no bytes and finish returns an empty string.
  routes().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server_.start();
  auto got = fetch("/empty");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bytes, "");
}

TEST(GetFailures, CancellingASilentRequestEndsItWithContextCanceled) {
  SilentServer silent;
  auto client = makeCurlClient(feedClientConfig());
  Context ctx = Context::background().withCancel();
  std::atomic<bool> returned{false};
  // Holds a failure until the fetching thread assigns the real result.
  Result<Body> got = fail("not run");
  std::thread fetcher([&] {
    got = get(ctx, *client, silent.base() + "/feed", "");
    returned = true;
  });
  // The cancel may land before or during the send; either way the error must be the context's own
  // message.
  ctx.cancel();
  fetcher.join();
  ASSERT_FALSE(got);
  // Without cancellation the request would end at the 14-second limit with
  // libcurl's own time-out text.
  EXPECT_EQ(got.error().message, "context canceled");
}

TEST(GetFailures, DeadlineEndsASilentRequest) {
  SilentServer silent;
  auto client = makeCurlClient(feedClientConfig());
  // The 300 ms context deadline ends the request long before the client's 14-second overall limit.
  auto got =
      get(Context::background().withTimeout(std::chrono::milliseconds(300)), *client, silent.base() + "/feed", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "context deadline exceeded");
}

TEST(GetFailures, ClientLimitEndsASilentRequestWithTransportText) {
  SilentServer silent;
  ClientConfig config = feedClientConfig();
  // Here the client's own limit is the shorter one, so the error comes from the transport, not the
  // context, and carries no HTTP status.
  config.overall = std::chrono::milliseconds(300);
  auto client = makeCurlClient(config);
  auto got = get(Context::background(), *client, silent.base() + "/feed", "");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("timed out"), std::string::npos) << got.error().message;
  EXPECT_EQ(got.error().httpStatus, 0);
}

TEST(GetFailures, TransportFailuresCarryTheTransportText) {
  LoopbackSocket refusing;  // bound, not listening
  auto client = makeCurlClient(feedClientConfig());
  struct Case {
    std::string url;
    const char* expected;  // a fragment of the error
  } cases[] = {
      {refusing.base() + "/feed", "onnect"},
      {"file:///etc/hostname", "rotocol"},
      {"not an address", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = get(Context::background(), *client, c.url, "");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
    EXPECT_NE(got.error().message.find(c.expected), std::string::npos) << got.error().message;
    EXPECT_EQ(got.error().httpStatus, 0);
  }
}

TEST(GetFailures, EndedContextSendsNothing) {
  FakeHttpClient fake;
  FakeAnswer answer;
  answer.body = "<rss/>";
  fake.answer("https://news.example/feed", answer);
  Context ctx = Context::background().withCancel();
  // The context is cancelled before get is called, so the result is the context's error even
  // though the fake has an answer ready.
  ctx.cancel();
  auto got = get(ctx, fake, "https://news.example/feed", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "context canceled");
}

// A client that hands over the body without reporting the headers first,
// as the simplest test doubles do.
class HeadersLastClient : public HttpClient {
 public:
  Response answer;
  // Never calls request.onHeaders, so readBody buffers the delivered body as early bytes and
  // decides from the returned headers.
  Result<Response> send(const Context&, const Request&, const BodySink& sink) override {
    Response r = answer;
    if (sink) {
      sink(r.body);
      // The body went to the sink, so the returned response holds none, as HttpClient::send
      // describes.
      r.body.clear();
    }
    return r;
  }
};

TEST(GetOverOtherClients, HeadersReportedOnlyAtTheEndStillDecide) {
  HeadersLastClient client;
  client.answer.status = 200;
  // Lower-case header names and a capitalised "Gzip" check that both the header lookup and the
  // encoding match ignore case.
  client.answer.headers = {{"content-encoding", "Gzip"}, {"content-type", "application/atom+xml;charset=utf-8"}};
  client.answer.body = testing::gzip("<feed/>");
  auto got = get(Context::background(), client, "https://news.example/atom", "");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bytes, "<feed/>");
  EXPECT_EQ(got->mediaType, "application/atom+xml");

  // The status alone now fails the request, though the body would still decode.
  client.answer.status = 410;
  got = get(Context::background(), client, "https://news.example/atom", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "http 410 from https://news.example/atom");
}

TEST(GetOverOtherClients, FakeClientStreamsInPiecesAndStopsAtTheCap) {
  FakeHttpClient fake;
  FakeAnswer answer;
  answer.body = std::string(kMaxBody + 100, 'z');
  // 4096-byte pieces put the cap at a piece boundary, 6,291,456 / 4096 = 1536 pieces, with the
  // last 100 bytes never wanted.
  answer.chunkSize = 4096;
  fake.answer("https://news.example/big", answer);
  auto got = get(Context::background(), fake, "https://news.example/big", "https://news.example");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bytes.size(), kMaxBody);
  EXPECT_EQ(got->mediaType, "");  // no Content-Type
  ASSERT_EQ(fake.requests().size(), 1u);
  // The Referer is the last header because get appends it after the fixed four.
  EXPECT_EQ(fake.requests()[0].headers.back(),
            (std::pair<std::string, std::string>{"Referer", "https://news.example"}));
}

// An address with no path after the host, an empty host or no "://" gives no Referer; a port or
// user part stays, and http becomes https.
TEST(FeedReferer, IsHttpsAndTheHost) {
  struct Case {
    const char* url;
    const char* referer;
  } cases[] = {
      {"https://feeds.bbci.co.uk/news/world/rss.xml", "https://feeds.bbci.co.uk"},
      {"http://www.aljazeera.com/xml/rss/all.xml", "https://www.aljazeera.com"},
      {"http://news.example:8080/feed", "https://news.example:8080"},
      {"https://user@news.example/feed", "https://user@news.example"},
      {"https://news.example", ""},
      {"https:///feed", ""},
      {"news.example/feed", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(feedReferer(c.url), c.referer) << c.url;
}

}  // namespace
}  // namespace pelora::net
