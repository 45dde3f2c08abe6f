/*
 * Tests the provider requests at three levels: the exact address strings, the decoders over tables
 * of bodies and expected results, and whole requests through a fake client that records them.
 * Table cases compare one expected string with either the decoded text or the error message. A
 * final fixture runs httpGet over real sockets against a loopback server with the libcurl client
 * to check gzip, the size cap and a failing status. The fake client answers by exact address, so
 * every address a test expects must be registered with the same arguments the provider will use.
 */
#include "translate/providers.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "net/curl_client.h"
#include "testing/fake_http_client.h"
#include "testing/gzip.h"
#include "testing/loopback.h"
#include "translate/test_providers.h"

namespace pelora::translate {
namespace {

using pelora::testing::FakeAnswer;
using pelora::testing::FakeHttpClient;
using pelora::testing::LoopbackServer;
using testing::altBody;
using testing::gtxBody;
using testing::memoryBody;
using testing::queryParam;

// Default endpoints; requests never leave the process, since the fake client answers them by
// address.
const Endpoints kEndpoints;

// Each helper builds an answer that sets one field: a body, a status or a transport error.
FakeAnswer bodyAnswer(std::string body) {
  FakeAnswer answer;
  answer.body = std::move(body);
  return answer;
}
FakeAnswer statusAnswer(int status) {
  FakeAnswer answer;
  answer.status = status;
  return answer;
}
FakeAnswer errorAnswer(std::string error) {
  FakeAnswer answer;
  answer.error = std::move(error);
  return answer;
}

// Matches the name exactly, case included, and returns "<absent>" so a test can assert that a
// header was not sent.
std::string header(const net::Request& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST(ProviderAddresses, FormEncodedWithKeysInAlphabeticalOrder) {
  // Spaces become '+', while '|', '%' and '&' become %7C, %25 and %26; the UTF-8 bytes of é are
  // encoded one by one.
  EXPECT_EQ(gtxAddress("https://h/translate_a/single", "Hello world | 5% & more", "fa"),
            "https://h/translate_a/single?client=gtx&dt=t&q=Hello+world+%7C+5%25+%26+more&sl=auto&tl=fa");
  EXPECT_EQ(gtxAltAddress("https://h/translate_a/t", "Hi there", "fa"),
            "https://h/translate_a/t?client=dict-chrome-ex&q=Hi+there&sl=en&tl=fa");
  EXPECT_EQ(myMemoryAddress("https://h/get", "caf\xc3\xa9 time", "fa"),
            "https://h/get?langpair=en%7Cfa&q=caf%C3%A9+time");
}

TEST(DecodeGtx, JoinsTheFirstElementsSentenceEntries) {
  struct Case {
    std::string body;
    std::string want;  // the text, or the error message
  };
  // gtxBody adds the extra fields and trailing elements of a real answer, so these cases also show
  // they are ignored.
  const std::vector<Case> cases = {
      {gtxBody({"Yek. ", "Do! ", "Se"}), "Yek. Do! Se"},
      {gtxBody({"  padded  "}), "  padded  "},  // not trimmed
      {R"([[[7,"x"],["ok"],null,"loose",[]]])", "ok"},
      {R"([[["a"]],null,"en",{"k":1}])", "a"},  // later elements of any kind
      {"not json", "gtx: bad response"},
      {R"({"sentences":[]})", "gtx: bad response"},
      {R"(["text"])", "gtx: bad response"},
      {"[]", "gtx: empty response"},
      {"[null]", "gtx: no text in response"},
      {"[[]]", "gtx: no text in response"},
      {R"([[[null,"src"]]])", "gtx: no text in response"},
  };
  for (const Case& c : cases) {
    auto got = decodeGtx(c.body);
    // The body is streamed on failure to show which case broke.
    EXPECT_EQ(got ? *got : got.error().message, c.want) << c.body;
  }
}

TEST(DecodeGtxAlt, TakesTheFirstTextTrimmed) {
  struct Case {
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {altBody("  salam donya \n"), "salam donya"},
      {R"(["first","second"])", "first"},
      {R"(["HELLO World"])", "gtx-alt: no translation"},  // the input, ignoring case
      {R"([" "])", "gtx-alt: no translation"},
      {"[]", "gtx-alt: bad response"},
      {"null", "gtx-alt: bad response"},
      {"[1]", "gtx-alt: bad response"},
      {"<html>", "gtx-alt: bad response"},
  };
  for (const Case& c : cases) {
    // The input is "hello world", so the "HELLO World" case is an echo that differs only in case.
    auto got = decodeGtxAlt(c.body, "hello world");
    EXPECT_EQ(got ? *got : got.error().message, c.want) << c.body;
  }
}

TEST(DecodeMyMemory, StatusAsNumberOrDigitsRefusalsAndUnchangedText) {
  const std::string address = "https://api.example/get?q=x";
  struct Case {
    std::string body;
    std::string want;
    // Zero for errors that carry no HTTP status; only the two 403 cases expect one.
    int httpStatus = 0;
  };
  const std::vector<Case> cases = {
      {memoryBody("  salam  "), "salam"},
      {memoryBody("salam", "\"200\""), "salam"},
      {memoryBody("salam", "0"), "salam"},
      {memoryBody("salam", "403"), "http 403 from " + address, 403},
      {memoryBody("salam", "\"403\""), "http 403 from " + address, 403},
      {memoryBody("salam", "\"4o3\""), "mymemory: bad response"},
      {memoryBody("salam", "true"), "mymemory: bad response"},
      {memoryBody("QUERY LENGTH LIMIT EXCEEDED. MAX ALLOWED QUERY : 500 CHARS"), "mymemory: refused"},
      {memoryBody("MYMEMORY WARNING: YOU USED ALL AVAILABLE FREE TRANSLATIONS"), "mymemory: refused"},
      {memoryBody("Hello There"), "mymemory: no translation"},
      {memoryBody(" \t"), "mymemory: no translation"},
      {R"({"responseStatus":200})", "mymemory: no translation"},
      {R"({"responseData":null})", "mymemory: no translation"},
      {R"({"responseData":"x","responseStatus":200})", "mymemory: bad response"},
      {"[]", "mymemory: bad response"},
      {"{", "mymemory: bad response"},
  };
  for (const Case& c : cases) {
    // The sent text "hello there" makes "Hello There" an echo.
    auto got = decodeMyMemory(c.body, "hello there", address);
    EXPECT_EQ(got ? *got : got.error().message, c.want) << c.body;
    // Only failures are checked for the status the error carries.
    if (!got) {
      EXPECT_EQ(got.error().httpStatus, c.httpStatus) << c.body;
    }
  }
}

TEST(Providers, SendTheirHeadersThroughTheGivenClient) {
  FakeHttpClient client;
  client.answer(gtxAddress(kEndpoints.google, "Hello world", "fa"), bodyAnswer(gtxBody({"salam"})));
  client.answer(gtxAddress(kEndpoints.googleWeb, "Hello world", "fa"), bodyAnswer(gtxBody({"salam"})));
  client.answer(gtxAltAddress(kEndpoints.googleAlt, "Hello world", "fa"), bodyAnswer(altBody("salam")));
  client.answer(myMemoryAddress(kEndpoints.myMemory, "Hello world", "fa"), bodyAnswer(memoryBody("salam")));
  const Context ctx;
  EXPECT_EQ(gtxTranslate(ctx, client, kEndpoints, "Hello world", "fa").value_or("?"), "salam");
  EXPECT_EQ(gtxWebTranslate(ctx, client, kEndpoints, "Hello world", "fa").value_or("?"), "salam");
  EXPECT_EQ(gtxAltTranslate(ctx, client, kEndpoints, "Hello world", "fa").value_or("?"), "salam");
  EXPECT_EQ(myMemoryTranslate(ctx, client, kEndpoints, "Hello world", "fa").value_or("?"), "salam");

  // Requests are recorded in call order: 0 and 1 are the two gtx hosts, 2 the extension endpoint,
  // 3 MyMemory.
  auto requests = client.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Every provider sends the same browser User-Agent, which httpGet adds itself.
  for (const auto& r : requests) EXPECT_TRUE(header(r, "User-Agent").starts_with("Mozilla/5.0 (Windows NT 10.0"));
  for (int gtx : {0, 1}) {
    EXPECT_EQ(header(requests[gtx], "Accept"), "*/*");
    EXPECT_EQ(header(requests[gtx], "Referer"), "https://translate.google.com/");
    EXPECT_EQ(header(requests[gtx], "Accept-Encoding"), "gzip");
  }
  EXPECT_EQ(requests[0].url.rfind("https://translate.googleapis.com/translate_a/single?", 0), 0u);
  EXPECT_EQ(requests[1].url.rfind("https://translate.google.com/translate_a/single?", 0), 0u);
  EXPECT_EQ(header(requests[2], "Accept"), "*/*");
  // The extension request sends Accept but no Referer.
  EXPECT_EQ(header(requests[2], "Referer"), "<absent>");
  EXPECT_EQ(requests[3].headers.size(), 1u);  // the browser identification only
}

TEST(MyMemory, SendsTheFirst450BytesCutAtACharacterBoundary) {
  // 449 ASCII bytes, then two-byte letters: byte 450 falls inside one.
  const std::string text = std::string(449, 'a') + [] {
    std::string persian;
    for (int i = 0; i < 76; ++i) persian += "\xd8\xb3";
    return persian;
  }();
  ASSERT_EQ(text.size(), 601u);
  const std::string sent = text.substr(0, 449);
  FakeHttpClient client;
  // Answers any address, since the cut query is easier to read back from the request than to
  // predict.
  client.answerOthers(bodyAnswer(memoryBody("translated first part")));
  auto got = myMemoryTranslate(Context(), client, kEndpoints, text, "fa");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "translated first part");
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_EQ(queryParam(client.requests()[0].url, "q"), sent);

  // A whole character that ends at byte 450 is kept.
  const std::string even = std::string(448, 'b') + "\xd8\xb3" + std::string(150, 'c');
  ASSERT_TRUE(myMemoryTranslate(Context(), client, kEndpoints, even, "fa"));
  EXPECT_EQ(queryParam(client.requests()[1].url, "q"), even.substr(0, 450));
}

TEST(Providers, TransportAndStatusErrorsComeBackUnchanged) {
  FakeHttpClient client;
  // A 429 becomes an error whose message names the full address; a transport error keeps its own
  // message.
  client.answer(gtxAddress(kEndpoints.google, "Hello world", "fa"), statusAnswer(429));
  client.answer(gtxAltAddress(kEndpoints.googleAlt, "Hello world", "fa"), errorAnswer("connection reset"));
  auto limited = gtxTranslate(Context(), client, kEndpoints, "Hello world", "fa");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "http 429 from " + gtxAddress(kEndpoints.google, "Hello world", "fa"));
  auto reset = gtxAltTranslate(Context(), client, kEndpoints, "Hello world", "fa");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "connection reset");
}

TEST(HttpGet, ExtraHeadersTakeCanonicalNamesAndReplaceEarlierValues) {
  FakeHttpClient client;
  client.answerOthers(bodyAnswer("ok"));
  // Lower-case names are canonicalised, and the extra user-agent replaces the default one and
  // moves after Accept-Encoding.
  ASSERT_TRUE(
      httpGet(Context(), client, "https://x.example/", {{"accept-encoding", "gzip"}, {"user-agent", "Probe/1"}}));
  const net::Headers want = {{"Accept-Encoding", "gzip"}, {"User-Agent", "Probe/1"}};
  EXPECT_EQ(client.requests().at(0).headers, want);
}

// httpGet over real sockets and the libcurl client: gzip, the 1 MiB cap,
// canonical header names.
class HttpGetTest : public ::testing::Test {
 protected:
  LoopbackServer server_;
  // A real libcurl client, so gzip and the cap are handled by the actual transport.
  std::shared_ptr<net::HttpClient> client_ = net::makeCurlClient(net::feedClientConfig());
};

TEST_F(HttpGetTest, UndoesGzipCapsAtOneMebibyteAndCanonicalisesHeaderNames) {
  // The handler runs on the server's thread, so the headers it saw are passed back under a lock.
  std::mutex mu;
  httplib::Headers seen;
  server_.server().Get("/gz", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen = req.headers;
    }
    // The encoding is named in capitals; the plain body expected below shows the answer is still
    // unzipped.
    res.set_header("Content-Encoding", "GZIP");
    // (a type the server would not compress again on its own)
    res.set_content(pelora::testing::gzip(R"([[["salam"]]])"), "application/octet-stream");
  });
  server_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    // 5000 bytes past the cap: the read still succeeds and returns exactly kMaxAnswer bytes.
    res.set_content(std::string(kMaxAnswer + 5000, 'x'), "text/plain");
  });
  server_.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server_.start();

  auto gz = httpGet(Context(), *client_, server_.url("/gz"), {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gz) << gz.error().message;
  EXPECT_EQ(*gz, R"([[["salam"]]])");
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen.find("Accept-Encoding")->second, "gzip");
    EXPECT_TRUE(seen.find("User-Agent")->second.starts_with("Mozilla/5.0"));
  }

  auto big = httpGet(Context(), *client_, server_.url("/big"), {});
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->size(), kMaxAnswer);

  // A 404 comes back as an error naming the requested URL.
  auto gone = httpGet(Context(), *client_, server_.url("/gone"), {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "http 404 from " + server_.url("/gone"));
}

}  // namespace
}  // namespace pelora::translate
