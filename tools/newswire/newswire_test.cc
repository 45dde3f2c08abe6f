// The simulated world through its proxy, as a client sees it: libcurl with
// the proxy and the run's CA file fetches feeds, pages, pictures, Google News
// HEAD answers and translations; TLS verifies against the CA; every scenario
// knob does what it says; the SOCKS door tunnels by host name to the same
// world and the journal shows how each request came in.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "certs.h"
#include "core/clock.h"
#include "core/files.h"
#include "journal.h"
#include "proxy.h"
#include "scenario.h"
#include "testing/temp_folder.h"
#include "world.h"

namespace pelora::newswire {
namespace {

// The outcome of one transfer, filled by fetch after curl_easy_perform returns; `code` is curl's
// verdict on the transfer, and `status` stays 0 when no response arrived.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // raw header block(s)
  long redirects = 0;
  long newConnections = 0;
  long proxyError = CURLPX_OK;  // what the SOCKS proxy answered, when it refused
  std::chrono::milliseconds elapsed{0};
  // The whole "Subject:" and "Issuer:" lines of the first certificate curl reports, prefix
  // included; empty for plain HTTP or when no certificate info was gathered.
  std::string certSubject, certIssuer;

  // Case-insensitive search for a line that starts with `name: ` and returns its value up to CR or
  // LF, or "" when there is none. `headers` may hold several blocks, such as the tunnel's answer
  // or each redirect hop, and the first matching line in any of them wins. `name` goes into the
  // pattern unescaped, so callers pass plain header names.
  std::string header(const std::string& name) const {
    std::smatch m;
    std::regex re("(^|\\n)" + name + ": ([^\\r\\n]*)", std::regex::icase);
    return std::regex_search(headers, m, re) ? m[2].str() : "";
  }
};

// Defaults are a GET that accepts gzip, does not follow redirects and gives up after 10 s; each
// helper below changes one or two fields from these defaults.
struct FetchOptions {
  std::string method = "GET";
  bool gzip = true;
  bool follow = false;
  long timeoutMs = 10000;
  std::string caFile;  // empty: the world's CA
  std::string proxy;   // empty: the world's HTTP proxy
};

// Sends no Accept-Encoding, so the body is the bytes as served and can be compared byte for byte.
FetchOptions raw() {
  FetchOptions o;
  o.gzip = false;
  return o;
}
// A HEAD, done through CURLOPT_NOBODY, so `body` stays empty.
FetchOptions headOnly() {
  FetchOptions o;
  o.method = "HEAD";
  return o;
}
FetchOptions withTimeout(long ms) {
  FetchOptions o;
  o.timeoutMs = ms;
  return o;
}
FetchOptions trusting(const std::string& caFile) {
  FetchOptions o;
  o.caFile = caFile;
  return o;
}
// Through the SOCKS door: "socks5h" (names resolved by the proxy) or "socks5".
FetchOptions throughSocks(int port, const std::string& scheme = "socks5h") {
  FetchOptions o;
  o.proxy = scheme + "://127.0.0.1:" + std::to_string(port);
  return o;
}
// Builds on raw(), so the body reached after the hops is identity bytes that can be compared with
// an unredirected fetch.
FetchOptions following() {
  FetchOptions o = raw();
  o.follow = true;
  return o;
}

// The write and header callback for curl: it appends `size * count` bytes to the std::string given
// as user data. Returning the full count tells curl every byte was taken; any other value would
// make curl abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Each test calls startWorld once. Its members are declared in construction order, so the proxy is
// destroyed before the scenario, world, CA and journal it was built from.
class WorldFixture : public ::testing::Test {
 protected:
  // Parses the scenario, makes a fresh CA whose PEM becomes the only file curl trusts, then builds
  // the world on the system clock, opens the journal and starts the proxy. A failed ASSERT here
  // returns only from this helper, not from the calling test.
  void startWorld(const std::string& scenarioText, bool socksDoor = false) {
    auto parsed = Scenario::parse(scenarioText, "test");
    ASSERT_TRUE(parsed) << parsed.error().message;
    scenario_ = std::make_unique<Scenario>(std::move(*parsed));
    auto ca = CertAuthority::create();
    ASSERT_TRUE(ca) << ca.error().message;
    ca_ = std::move(*ca);
    caFile_ = folder_.file("ca.pem");
    ASSERT_TRUE(writeFileAtomic(caFile_, ca_->caPem()));
    world_ = std::make_unique<World>(*scenario_, systemClock());
    auto journal = Journal::open(folder_.file("journal.jsonl"));
    ASSERT_TRUE(journal) << journal.error().message;
    journal_ = std::move(*journal);
    proxy_ = std::make_unique<Proxy>(*scenario_, *world_, *ca_, journal_.get());
    // Port 0 lets the system pick a free port for the HTTP door, and likewise for the SOCKS door
    // when `socksDoor` asks for one.
    ASSERT_TRUE(proxy_->start(0, socksDoor ? std::optional<int>(0) : std::nullopt));
  }

  // The journal's lines so far.
  std::vector<std::string> journalLines() {
    // Reads at most 1 MiB. Only lines that end in a newline are kept, so a half-written last line
    // is dropped, and a missing or unreadable file gives an empty list.
    auto text = readFileLimited(folder_.file("journal.jsonl"), 1 << 20);
    std::vector<std::string> lines;
    if (!text) return lines;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text->substr(start, end - start));
    }
    return lines;
  }

  // Runs before the members are destroyed. Tests that stopped the proxy themselves get a second
  // stop here.
  void TearDown() override {
    if (proxy_) proxy_->stop();
  }

  // A fresh handle unless `reuse` is given. Passing the same handle keeps curl's connection cache,
  // which is how keep-alive is observed. The unique_ptr holds null when reusing, so the caller's
  // handle is never cleaned up here.
  Fetched fetch(const std::string& url, const FetchOptions& options = {}, CURL* reuse = nullptr) {
    std::unique_ptr<CURL, void (*)(CURL*)> own(reuse ? nullptr : curl_easy_init(), curl_easy_cleanup);
    CURL* h = reuse ? reuse : own.get();
    Fetched out;
    // By default the HTTP door on loopback; https URLs then travel through a CONNECT tunnel and
    // http URLs as plain proxy requests.
    std::string proxy = options.proxy.empty() ? "http://127.0.0.1:" + std::to_string(proxy_->port()) : options.proxy;
    std::string ca = options.caFile.empty() ? caFile_ : options.caFile;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    // With no CA directory, the run's CA file is the only trust; VERIFYHOST 2 also requires the
    // certificate to name the host.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Needed for CURLINFO_CERTINFO below.
    curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(h, CURLOPT_NOBODY, options.method == "HEAD" ? 1L : 0L);
    // With "gzip", curl advertises it and decodes the answer, so `body` is decoded while the
    // Content-Encoding header still shows what was sent. With null, no encoding is asked for.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, options.gzip ? "gzip" : nullptr);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
    // Times only the transfer: connect, tunnel, TLS and any latency knob.
    auto start = std::chrono::steady_clock::now();
    out.code = curl_easy_perform(h);
    out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &out.redirects);
    // Counts the connections this transfer had to open; 0 means it reused one.
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &out.newConnections);
    curl_easy_getinfo(h, CURLINFO_PROXY_ERROR, &out.proxyError);
    curl_certinfo* certs = nullptr;
    // certinfo[0] is the server's own certificate. Each list item is one "Field:value" line, and
    // only Subject and Issuer are kept.
    if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &certs) == CURLE_OK && certs != nullptr && certs->num_of_certs > 0) {
      for (curl_slist* item = certs->certinfo[0]; item != nullptr; item = item->next) {
        std::string field = item->data;
        if (field.rfind("Subject:", 0) == 0) out.certSubject = field;
        if (field.rfind("Issuer:", 0) == 0) out.certIssuer = field;
      }
    }
    return out;
  }

  std::unique_ptr<Scenario> scenario_;
  std::unique_ptr<CertAuthority> ca_;
  std::unique_ptr<World> world_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Proxy> proxy_;
  testing::TempFolder folder_{"newswire-test"};
  std::string caFile_;
};

// True only when `body` begins with `magic`.
bool startsWithBytes(const std::string& body, std::string_view magic) {
  return body.rfind(magic, 0) == 0;
}

// The world gzips every answer. Each case checks the status, a Content-Type prefix (an empty
// prefix matches anything), a fragment of the body and a Date header, and for https the
// certificate's CN and the test CA as issuer.
TEST_F(WorldFixture, EachKindOfAnswerArrivesWithItsHeadersOverVerifiedTls) {
  startWorld("gzip = on\n");
  struct Case {
    std::string url;
    long status;
    std::string contentType;  // prefix
    std::string bodyHas;
  } cases[] = {
      {"https://www.theguardian.com/world/rss", 200, "", "<rss version=\"2.0\""},
      {"https://www.theverge.com/rss/index.xml", 200, "application/atom+xml",
       "<feed xmlns=\"http://www.w3.org/2005/Atom\""},
      {"https://www.sciencedaily.com/rss/top/science.xml", 200, "application/rdf+xml", "<rdf:RDF"},
      {"https://export.arxiv.org/api/"
       "query?search_query=cat:cs.LG&sortBy=submittedDate&sortOrder=descending&max_results=30",
       200, "application/atom+xml", "<title type=\"html\">ArXiv Query: search_query=cat:cs.LG"},
      {"http://rss.cnn.com/rss/edition_world.rss", 200, "", "<rss version=\"2.0\""},
      {"https://news.google.com/rss/headlines/section/topic/HEALTH?hl=en-US&gl=US&ceid=US:en", 200, "application/xml",
       "<source url=\"https://"},
      {"https://news.google.com/rss/search?q=Gaza+Israel+when%3A2d&hl=en-US&gl=US&ceid=US:en", 200, "application/xml",
       " - "},
      {"https://translate.googleapis.com/translate_a/single?client=gtx&dt=t&q=Hello+world&sl=auto&tl=fa", 200,
       "application/json", "[[[\""},
      {"https://clients5.google.com/translate_a/t?client=dict-chrome-ex&q=Hello&sl=en&tl=fa", 200, "application/json",
       "[\""},
      {"https://api.mymemory.translated.net/get?langpair=en%7Cfa&q=Hello", 200, "application/json",
       "\"responseStatus\":200"},
      {"https://www.example.org/no/such/page", 404, "text/html", "Page not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Fetched got = fetch(c.url);
    ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, c.status);
    // rfind at position 0 is a starts-with test; it returns 0 only on a match.
    EXPECT_EQ(got.header("Content-Type").rfind(c.contentType, 0), 0u) << got.header("Content-Type");
    EXPECT_NE(got.body.find(c.bodyHas), std::string::npos) << got.body.substr(0, 300);
    EXPECT_FALSE(got.header("Date").empty());
    if (c.url.rfind("https", 0) == 0) {
      std::string host = c.url.substr(8, c.url.find('/', 8) - 8);
      EXPECT_NE(got.certSubject.find("CN = " + host), std::string::npos) << got.certSubject;
      EXPECT_NE(got.certIssuer.find("Pelora Newswire Test CA"), std::string::npos) << got.certIssuer;
    }
    // The 404 page is left out of the gzip check.
    if (got.status == 200) {
      EXPECT_EQ(got.header("Content-Encoding"), "gzip");
    }
  }
}

// A second, unrelated CA: trusting only it, curl must reject the world's certificate.
TEST_F(WorldFixture, TlsFailsAgainstAnyOtherTrust) {
  startWorld("");
  std::string otherCa = folder_.file("other.pem");
  auto other = CertAuthority::create();
  ASSERT_TRUE(other);
  ASSERT_TRUE(writeFileAtomic(otherCa, (*other)->caPem()));
  Fetched got = fetch("https://www.theguardian.com/world/rss", trusting(otherCa));
  EXPECT_EQ(got.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(got.code);
}

// Follows the chain a reader would take: a feed, its first story link, the story's page, then
// pictures and Google News redirects.
TEST_F(WorldFixture, StoriesPagesPicturesAndGoogleNewsLinksHangTogether) {
  startWorld("");
  Fetched feed = fetch("https://www.theguardian.com/world/rss");
  std::smatch m;
  // The first story link in the feed; the test stops here if the feed has none.
  ASSERT_TRUE(std::regex_search(feed.body, m, std::regex("<link>(https://[^<]*/story/[^<]*)</link>")));
  Fetched page = fetch(m[1].str());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<meta property=\"og:title\""), std::string::npos);
  EXPECT_NE(page.body.find("class=\"story-body\""), std::string::npos);
  EXPECT_NE(page.body.find("class=\"comments\""), std::string::npos);

  // Pictures of every kind, decodable and of the size their address names.
  struct Pic {
    // The magic bytes contain no NUL, so they survive conversion from string literals to
    // std::string.
    std::string ext, magic, type;
  } pics[] = {{"jpg", "\xFF\xD8\xFF", "image/jpeg"},
              {"png", "\x89PNG\r\n\x1A\n", "image/png"},
              {"gif", "GIF8", "image/gif"},
              {"webp", "RIFF", "image/webp"}};
  for (const Pic& pic : pics) {
    SCOPED_TRACE(pic.ext);
    // The address names the picture's size, 1200x675. raw() keeps the bytes unencoded so their
    // signature can be checked.
    Fetched got = fetch("https://www.theguardian.com/media/00000000c0ffee11-1200x675." + pic.ext, raw());
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Type"), pic.type);
    EXPECT_TRUE(startsWithBytes(got.body, pic.magic));
    if (pic.ext == "jpg") {
      // tjDestroy is the deleter. Decoding only the header is enough to read the width and height.
      std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
      int w = 0, h = 0, sub = 0, space = 0;
      ASSERT_EQ(tjDecompressHeader3(tj.get(), reinterpret_cast<const unsigned char*>(got.body.data()), got.body.size(),
                                    &w, &h, &sub, &space),
                0);
      EXPECT_EQ(w, 1200);
      EXPECT_EQ(h, 675);
    }
    if (pic.ext == "webp") {
      // In the RIFF container, bytes 8 to 15 are the "WEBP" form type and the first chunk tag,
      // here VP8L.
      EXPECT_EQ(got.body.substr(8, 8), "WEBPVP8L");
    }
  }

  // Google News links: the HEAD answer names the publisher's page for most
  // items, and says nothing for some.
  Fetched google = fetch("https://news.google.com/rss/headlines/section/topic/WORLD?hl=en-US&gl=US&ceid=US:en");
  // Captures each article link of the Google News feed.
  std::regex linkRe("<link>(https://news\\.google\\.com/rss/articles/[^<]*)</link>");
  int withLocation = 0, without = 0;
  for (auto it = std::sregex_iterator(google.body.begin(), google.body.end(), linkRe); it != std::sregex_iterator();
       ++it) {
    // Each article gets a HEAD. It is either a 200 without Location or a 302 to an absolute
    // http(s) address, and only the first target is fetched, to keep the test short.
    Fetched head = fetch((*it)[1].str(), headOnly());
    ASSERT_EQ(head.code, CURLE_OK);
    std::string location = head.header("Location");
    if (location.empty()) {
      EXPECT_EQ(head.status, 200);
      ++without;
      continue;
    }
    EXPECT_EQ(head.status, 302);
    EXPECT_EQ(location.rfind("https://", 0) == 0 || location.rfind("http://", 0) == 0, true) << location;
    ++withLocation;
    if (withLocation == 1) {
      EXPECT_EQ(fetch(location).status, 200) << location;
    }
  }
  // Both counts must be positive, so the feed carries both kinds of item.
  EXPECT_GT(withLocation, 0);
  EXPECT_GT(without, 0);
}

// One handle for two feeds of the same host: the first transfer opens one connection, and the
// second must ride the same tunnel, opening none.
TEST_F(WorldFixture, ConnectionsInATunnelAreKeptAlive) {
  startWorld("");
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  EXPECT_EQ(fetch("https://www.theguardian.com/world/rss", {}, h.get()).newConnections, 1);
  Fetched second = fetch("https://www.theguardian.com/science/rss", {}, h.get());
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.newConnections, 0);
}

// Each section applies its settings to one host, or to a host and path prefix as with
// mixed.test/media/ and the Google News query. Hosts not listed, such as calm.test, get no knobs.
constexpr std::string_view kKnobs = R"(
[slow.test]
latency = 300ms
[status.test]
status = 503
[refuse.test]
fail = refuse
[reset.test]
fail = reset
[hang.test]
fail = hang
[cut.test]
fail = cut
[trunc.test]
truncate = 50%
[bytes.test]
truncate = 1000
[plain.test]
gzip = off
[huge.test]
huge = 1MiB
[hops.test]
redirects = 3
[limit.test]
rate-limit = 2
[mixed.test/media/]
status = 410
[news.google.com/rss/search?q=nothing]
empty = on
)";

// A 200x100 PNG address, served on any host.
const std::string kPicture = "/media/00000000000abcde-200x100.png";

TEST_F(WorldFixture, EveryScenarioKnobDoesWhatItSays) {
  startWorld(std::string(kKnobs));
  // The unmodified bytes from a host with no knobs. They must exceed 1000 bytes so that `truncate
  // = 1000` really cuts.
  Fetched reference = fetch("https://calm.test" + kPicture, raw());
  ASSERT_EQ(reference.status, 200);
  ASSERT_GT(reference.body.size(), 1000u);

  Fetched slow = fetch("https://slow.test" + kPicture);
  EXPECT_EQ(slow.status, 200);
  // The 300 ms latency sets a lower bound on elapsed time.
  EXPECT_GE(slow.elapsed.count(), 300);

  EXPECT_EQ(fetch("https://status.test" + kPicture).status, 503);

  // Refused: the tunnel is never established; a plain request gets no answer.
  EXPECT_NE(fetch("https://refuse.test/").code, CURLE_OK);
  // Without a tunnel, the plain request reaches the proxy but is closed without an answer.
  EXPECT_EQ(fetch("http://refuse.test/").code, CURLE_GOT_NOTHING);

  Fetched reset = fetch("http://reset.test/");
  // A reset may surface as a receive error or as no answer, depending on when curl notices it.
  EXPECT_TRUE(reset.code == CURLE_RECV_ERROR || reset.code == CURLE_GOT_NOTHING) << curl_easy_strerror(reset.code);
  EXPECT_NE(fetch("https://reset.test/").code, CURLE_OK);

  // The client's 400 ms limit ends the wait; no status line ever arrives.
  Fetched hang = fetch("https://hang.test/", withTimeout(400));
  EXPECT_EQ(hang.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(hang.status, 0);

  // The answer stops before its announced length, which curl reports as a partial file.
  EXPECT_EQ(fetch("https://cut.test" + kPicture, raw()).code, CURLE_PARTIAL_FILE);

  // Truncation keeps status 200 and leaves no partial-file error. 50% keeps the first size/2
  // bytes, rounded down.
  Fetched half = fetch("https://trunc.test" + kPicture, raw());
  EXPECT_EQ(half.status, 200);
  EXPECT_EQ(half.body, reference.body.substr(0, reference.body.size() / 2));
  EXPECT_EQ(fetch("https://bytes.test" + kPicture, raw()).body, reference.body.substr(0, 1000));

  // gzip = off wins even when the client asks for gzip, while calm.test encodes only when asked.
  Fetched plain = fetch("https://plain.test/world/rss", FetchOptions());
  EXPECT_TRUE(plain.header("Content-Encoding").empty());
  EXPECT_EQ(fetch("https://calm.test/", FetchOptions()).header("Content-Encoding"), "gzip");
  EXPECT_TRUE(fetch("https://calm.test/", raw()).header("Content-Encoding").empty());

  // Exactly 1 MiB.
  Fetched huge = fetch("https://huge.test/", raw());
  EXPECT_EQ(huge.body.size(), size_t(1) << 20);
  EXPECT_NE(huge.body.find("</html>"), std::string::npos);  // the padding sits inside the document

  // Following gives three hops and the reference bytes. Without following, the first answer is a
  // 302 to a media path on the same host.
  Fetched hops = fetch("https://hops.test" + kPicture, following());
  EXPECT_EQ(hops.status, 200);
  EXPECT_EQ(hops.redirects, 3);
  EXPECT_EQ(hops.body, reference.body);
  Fetched firstHop = fetch("https://hops.test" + kPicture);
  EXPECT_EQ(firstHop.status, 302);
  EXPECT_NE(firstHop.header("Location").find("https://hops.test/media/"), std::string::npos);

  // With rate-limit = 2, the first two requests pass and the third gets 429 with Retry-After 30.
  EXPECT_EQ(fetch("https://limit.test/").status, 200);
  EXPECT_EQ(fetch("https://limit.test/").status, 200);
  Fetched limited = fetch("https://limit.test/");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "30");

  // The path-scoped section hits /media/ only; the root page of the same host is untouched.
  EXPECT_EQ(fetch("https://mixed.test" + kPicture).status, 410);
  EXPECT_EQ(fetch("https://mixed.test/").status, 200);

  // An empty search still closes its channel but has no items; "<item" also catches items with
  // attributes. A different query is unaffected.
  Fetched nothing = fetch("https://news.google.com/rss/search?q=nothing", raw());
  EXPECT_EQ(nothing.status, 200);
  EXPECT_NE(nothing.body.find("</channel>"), std::string::npos);
  EXPECT_EQ(nothing.body.find("<item"), std::string::npos);
  EXPECT_NE(fetch("https://news.google.com/rss/search?q=something", raw()).body.find("<item>"), std::string::npos);
}

// socks5h sends host names to the door, while socks5 with a literal address sends that address.
// Addresses get reply 2, a refused host reply 5. The journal is compared whole and in order, so
// any extra or reordered line fails: each SOCKS handshake logs one line, and each request logs
// which door it came through.
TEST_F(WorldFixture, TheSocksDoorTunnelsByHostNameIntoTheSameWorld) {
  startWorld("[refused.test]\nfail = refuse\n", true);
  const int socks = proxy_->socksPort();
  ASSERT_GT(socks, 0);
  ASSERT_NE(socks, proxy_->port());

  Fetched tls = fetch("https://www.theguardian.com/world/rss", throughSocks(socks));
  EXPECT_EQ(tls.code, CURLE_OK) << curl_easy_strerror(tls.code);
  EXPECT_EQ(tls.status, 200);
  EXPECT_NE(tls.body.find("<rss version=\"2.0\""), std::string::npos);
  EXPECT_NE(tls.certSubject.find("www.theguardian.com"), std::string::npos) << tls.certSubject;
  Fetched plain = fetch("http://rss.cnn.com/rss/edition_world.rss", throughSocks(socks));
  EXPECT_EQ(plain.status, 200);
  EXPECT_NE(plain.body.find("<rss version=\"2.0\""), std::string::npos);

  // The world has names, not addresses; a host the scenario refuses is refused.
  EXPECT_EQ(fetch("http://127.0.0.1/", throughSocks(socks, "socks5")).proxyError, CURLPX_REPLY_NOT_ALLOWED);
  EXPECT_EQ(fetch("http://[::1]/", throughSocks(socks, "socks5")).proxyError, CURLPX_REPLY_NOT_ALLOWED);
  EXPECT_EQ(fetch("https://refused.test/", throughSocks(socks)).proxyError, CURLPX_REPLY_CONNECTION_REFUSED);

  // The HTTP door is still open, and the journal tells the doors apart.
  EXPECT_EQ(fetch("https://www.theverge.com/rss/index.xml").status, 200);
  EXPECT_EQ(fetch("http://rss.cnn.com/rss/edition_world.rss").status, 200);
  EXPECT_EQ(journalLines(),
            (std::vector<std::string>{
                R"({"event":"socks","addressType":"domain","host":"www.theguardian.com","port":443,"reply":0})",
                R"({"event":"request","via":"socks","method":"GET","url":"https://www.theguardian.com/world/rss"})",
                R"({"event":"socks","addressType":"domain","host":"rss.cnn.com","port":80,"reply":0})",
                R"({"event":"request","via":"socks","method":"GET","url":"http://rss.cnn.com/rss/edition_world.rss"})",
                R"({"event":"socks","addressType":"ipv4","host":"127.0.0.1","port":80,"reply":2})",
                R"({"event":"socks","addressType":"ipv6","host":"::1","port":80,"reply":2})",
                R"({"event":"socks","addressType":"domain","host":"refused.test","port":443,"reply":5})",
                R"({"event":"request","via":"connect","method":"GET","url":"https://www.theverge.com/rss/index.xml"})",
                R"({"event":"request","via":"plain","method":"GET","url":"http://rss.cnn.com/rss/edition_world.rss"})",
            }));
}

// A connected socket to 127.0.0.1:`port` whose reads give up after 20 s, or -1.
int connectToLoopback(int port) {
  // The 20 s receive limit bounds every later recv, so a door that never answers cannot stall a
  // test for long.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A raw client on the SOCKS door: sends `bytes` and ends its side, then reads
// until the door closes (bounded by a receive time limit).
std::string socksExchange(int port, const std::string& bytes) {
  // Ending the write side tells the door no more bytes are coming. The loop stops when the door
  // closes (0), on an error, or at the receive limit, and a failed connect or short send gives "".
  int fd = connectToLoopback(port);
  std::string received;
  if (fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    shutdown(fd, SHUT_WR);
    char chunk[256];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, static_cast<size_t>(n));
  }
  if (fd >= 0) close(fd);
  return received;
}

// Each value becomes one byte, 0xFF included, and NUL bytes are kept, which a string literal would
// end at.
std::string octets(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST_F(WorldFixture, TheSocksDoorAnswersAFaultyHandshakeAndCloses) {
  startWorld("", true);
  // `hello` offers version 5 with only the no-authentication method; `chosen` is the door picking
  // it.
  const std::string hello = octets({5, 1, 0}), chosen = octets({5, 0});
  // A reply of version 5 with the given code, then a reserved 0, address type 1 (IPv4), and a zero
  // address and port.
  auto reply = [](int code) { return octets({5, code, 0, 1, 0, 0, 0, 0, 0, 0}); };
  struct Case {
    const char* what;
    std::string sent;
    std::string answer;
  } cases[] = {
      {"SOCKS 4", octets({4, 1, 0, 80, 127, 0, 0, 1, 0}), ""},
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"user/password only", octets({5, 1, 2}), octets({5, 0xFF})},
      {"BIND", hello + octets({5, 2, 0, 3, 1, 'a', 0, 80}), chosen + reply(7)},
      {"address type 9", hello + octets({5, 1, 0, 9}), chosen + reply(8)},
      {"a name with a NUL", hello + octets({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}), chosen + reply(4)},
      {"half a request", hello + octets({5, 1, 0, 3, 20, 'a'}), chosen},
  };
  // SOCKS 4 and HTTP are closed silently. Offering only user/password gets 0xFF (no acceptable
  // method), BIND gets 7, address type 9 gets 8, and a NUL inside a name gets 4. A request cut
  // short after a name length of 20 gets only the method choice before the close.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(socksExchange(proxy_->socksPort(), c.sent), c.answer);
  }
  // The door still serves a well-behaved client.
  EXPECT_EQ(fetch("https://www.theguardian.com/world/rss", throughSocks(proxy_->socksPort())).status, 200);
}

// Suites named *Concurrency also run under ThreadSanitizer.
class ProxyConcurrency : public WorldFixture {};

// i%4<2 picks the door and i%2 the scheme, so threads 0 to 3 cover plain and TLS on both doors,
// and 4 to 7 repeat them. The random 5 to 30 ms latency makes the requests overlap, and each call
// uses its own curl handle.
TEST_F(ProxyConcurrency, ParallelClientsAllGetTheirAnswers) {
  startWorld("latency = 5ms..30ms\n", true);
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      std::string url = i % 2 ? "https://www.theguardian.com/world/rss" : "http://rss.cnn.com/rss/edition_world.rss";
      if (fetch(url, i % 4 < 2 ? FetchOptions{} : throughSocks(proxy_->socksPort())).status == 200) ++good;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(good.load(), 8);
}

// The client waits up to 60 s. Busy-waiting until the proxy has served a request ensures the
// tunnel is up before stop. If stop left the connection open, join would only return when the
// client timed out.
TEST_F(ProxyConcurrency, StopEndsHangingConnections) {
  startWorld("fail = hang\n");
  std::thread client([&] { fetch("https://any.test/", withTimeout(60000)); });
  // The tunnel is up and the request waits; stopping must not wait for it.
  while (proxy_->served() == 0) std::this_thread::yield();
  proxy_->stop();
  client.join();
}

TEST_F(ProxyConcurrency, StopEndsASocksHandshakeHalfWay) {
  startWorld("", true);
  // Sends the method offer, then reads both bytes of the choice; MSG_WAITALL, bounded by the 20 s
  // limit, waits for both.
  int fd = connectToLoopback(proxy_->socksPort());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "\x05\x01\x00", 3, MSG_NOSIGNAL), 3);
  char answer[2] = {};
  // The method is chosen: the door now waits for the request that never comes.
  ASSERT_EQ(recv(fd, answer, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(answer, 2), std::string("\x05\x00", 2));
  proxy_->stop();
  // A recv of 0 means the door closed the connection when the proxy stopped.
  EXPECT_EQ(recv(fd, answer, 1, 0), 0);
  close(fd);
}

}  // namespace
}  // namespace pelora::newswire
