/*
 * Tests of proxy choice from the environment and of the libcurl client against servers on the
 * loopback address: proxying, redirects and connection reuse, HEAD, refusing headers, an extra CA
 * bundle, the response-header limit, deadlines on a streaming body, and many senders at once. Each
 * test sets its environment before calling makeCurlClient, because the client reads proxies and CA
 * bundles once, in its constructor. NoProxyVariables comes first in each test, so the machine's
 * own proxy settings never reach the clients built after it.
 */
#include "net/curl_client.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/get.h"
#include "net/proxy_env.h"
#include "testing/certificates.h"
#include "testing/loopback.h"

namespace pelora::net {
namespace {

using testing::LoopbackServer;
using testing::LoopbackSocket;
using testing::ScopedEnv;
using testing::SilentServer;

// A bare request with no headers; the method is GET unless one is given.
Request requestTo(const std::string& url, const char* method = "GET") {
  Request request;
  request.method = method;
  request.url = url;
  return request;
}

// noProxy keeps its default, so no host bypasses these proxies.
ProxyEnv proxies(const char* http, const char* https, const char* all) {
  ProxyEnv env;
  env.http = http;
  env.https = https;
  env.all = all;
  return env;
}

// HTTP_PROXY and http_proxy are both set, and the lower-case value wins; https_proxy is set but
// empty, so HTTPS_PROXY's value is used. The lookup function replaces the real environment.
TEST(ProxyEnv, LowerCaseWinsAndEmptyMeansUnset) {
  std::map<std::string, std::string> vars = {
      {"HTTP_PROXY", "http://upper:1"},    {"http_proxy", "http://lower:2"},
      {"HTTPS_PROXY", "http://secure:3"},  {"https_proxy", ""},
      {"ALL_PROXY", "socks5h://tor:9050"}, {"NO_PROXY", "localhost,.internal"},
  };
  ProxyEnv env = ProxyEnv::read([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(env.http, "http://lower:2");
  EXPECT_EQ(env.https, "http://secure:3");
  EXPECT_EQ(env.all, "socks5h://tor:9050");
  EXPECT_EQ(env.noProxy, "localhost,.internal");
}

TEST(ProxyEnv, ProxyIsChosenByScheme) {
  ProxyEnv both = proxies("http://plain:1", "http://secure:2", "socks5h://tor:9050");
  ProxyEnv allOnly = proxies("", "", "socks5h://tor:9050");
  ProxyEnv none;
  struct Case {
    const ProxyEnv* env;
    const char* url;
    const char* proxy;
  } cases[] = {
      {&both, "http://news.example/feed", "http://plain:1"},
      {&both, "HTTPS://news.example/feed", "http://secure:2"},
      {&allOnly, "http://news.example/feed", "socks5h://tor:9050"},
      {&allOnly, "https://news.example/feed", "socks5h://tor:9050"},
      {&none, "https://news.example/feed", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(proxyFor(*c.env, c.url), c.proxy) << c.url;
}

// A forward proxy that records each request's first line. Plain requests
// are answered by the proxy itself; CONNECT is refused, since only its
// arrival matters here.
class RecordingProxy {
 public:
  // The socket listens before the thread starts, so address() and connections work as soon as the
  // constructor returns.
  RecordingProxy() {
    socket_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingProxy() {
    ::shutdown(socket_.fd(), SHUT_RDWR);  // wakes accept()
    thread_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(socket_.port()); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  void serve() {
    for (;;) {
      int connection = ::accept(socket_.fd(), nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      char buffer[4096];
      // Reads until the blank line that ends the request head, or until the peer closes or fails;
      // only the first line is kept.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(line);
      }
      // rfind with position 0 tests for the prefix only.
      std::string answer = line.rfind("CONNECT ", 0) == 0
                               ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                               : "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied";
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  LoopbackSocket socket_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Clears every proxy variable, so that the machine's own settings do not leak in.
struct NoProxyVariables {
  // Both spellings of all four variables, since ProxyEnv reads either case.
  ScopedEnv vars[8] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                       {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},
                       {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
};

// A request line in absolute form, and exactly one of it, shows that curl sent the plain request
// to the proxy rather than to news.example.
TEST(CurlClientProxy, PlainRequestsGoThroughHttpProxyInAbsoluteForm) {
  NoProxyVariables clean;
  RecordingProxy proxy;
  ScopedEnv httpProxy("HTTP_PROXY", proxy.address());
  auto client = makeCurlClient(feedClientConfig());
  auto got = get(Context::background(), *client, "http://news.example/world/rss.xml", "");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bytes, "proxied");
  EXPECT_EQ(proxy.lines(), std::vector<std::string>{"GET http://news.example/world/rss.xml HTTP/1.1"});
}

TEST(CurlClientProxy, HttpsGoesThroughHttpsProxyWithConnect) {
  NoProxyVariables clean;
  RecordingProxy proxy;
  // Only the lower-case variable is set here. The proxy answers CONNECT with 403, so the request
  // fails, but the recorded line still shows that the tunnel was asked for.
  ScopedEnv httpsProxy("https_proxy", proxy.address());
  auto client = makeCurlClient(feedClientConfig());
  auto got = get(Context::background(), *client, "https://news.example/world/rss.xml", "");
  ASSERT_FALSE(got);  // the proxy refuses the tunnel
  ASSERT_EQ(proxy.lines().size(), 1u);
  EXPECT_EQ(proxy.lines()[0], "CONNECT news.example:443 HTTP/1.1");
}

TEST(CurlClientProxy, NoProxyHostsAreReachedDirectly) {
  NoProxyVariables clean;
  RecordingProxy proxy;
  LoopbackServer server;
  server.server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "application/octet-stream");
  });
  server.start();
  ScopedEnv httpProxy("HTTP_PROXY", proxy.address());
  ScopedEnv noProxy("NO_PROXY", "localhost,127.0.0.1");
  auto client = makeCurlClient(feedClientConfig());
  auto got = get(Context::background(), *client, server.url("/feed"), "");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bytes, "direct");
  EXPECT_TRUE(proxy.lines().empty());
}

// /hello echoes the client's source port in X-Port, so two requests on one connection carry the
// same value. /moved redirects to /hello.
class CurlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Port", std::to_string(req.remote_port));
      res.set_content("hello", "application/octet-stream");
    });
    server_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    server_.start();
  }
  // Declared before server_, so the variables are cleared before the server and any client exist.
  NoProxyVariables clean_;
  LoopbackServer server_;
};

TEST_F(CurlClientTest, FollowsRedirectsAndReusesTheConnection) {
  auto client = makeCurlClient(feedClientConfig());
  auto first = client->send(Context::background(), requestTo(server_.url("/moved")));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->status, 200);
  // The effective URL comes from CURLINFO_EFFECTIVE_URL, so it is the redirect's target, not the
  // URL requested.
  EXPECT_EQ(first->url, server_.url("/hello"));
  EXPECT_EQ(first->body, "hello");
  auto second = client->send(Context::background(), requestTo(server_.url("/hello")));
  ASSERT_TRUE(second) << second.error().message;
  // Header lookup ignores case here ("x-port" against "X-Port"). Equal ports mean the second
  // exchange reused the first one's connection.
  EXPECT_EQ(second->header("x-port"), first->header("X-Port"));  // the same client socket
}

TEST_F(CurlClientTest, RedirectsCanBeLeftUnfollowed) {
  ClientConfig config = feedClientConfig();
  config.followRedirects = false;
  auto client = makeCurlClient(config);
  // With followRedirects off, the 302 itself is the response, Location included.
  auto got = client->send(Context::background(), requestTo(server_.url("/moved"), "HEAD"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(got->header("Location"), "/hello");
  EXPECT_EQ(got->body, "");
}

TEST_F(CurlClientTest, HeadAsksForNoBody) {
  auto client = makeCurlClient(feedClientConfig());
  auto got = client->send(Context::background(), requestTo(server_.url("/hello"), "HEAD"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  // Content-Length still reports the body that HEAD left unsent.
  EXPECT_EQ(got->header("Content-Length"), "5");
  EXPECT_EQ(got->body, "");
}

TEST_F(CurlClientTest, RefusingTheHeadersEndsTheExchangeWithoutBody) {
  auto client = makeCurlClient(feedClientConfig());
  int calls = 0;
  Request request = requestTo(server_.url("/hello"));
  // Returning false makes await drop the transfer and return the head at once, so the sink is
  // never reached.
  request.onHeaders = [&](const Response& head) {
    ++calls;
    EXPECT_EQ(head.status, 200);
    return false;
  };
  bool sinkCalled = false;
  // The assignment yields true, so the sink would accept data if it were ever called.
  auto got = client->send(Context::background(), request, [&](std::string_view) { return sinkCalled = true; });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(sinkCalled);
  EXPECT_EQ(got->status, 200);
}

TEST(CurlClientTls, ExtraBundleFromTheEnvironmentIsTrusted) {
  NoProxyVariables clean;
  testing::TestCertificate certificate;
  LoopbackServer server(std::make_unique<httplib::SSLServer>(certificate.certificate(), certificate.key()), "https");
  server.server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "application/octet-stream");
  });
  server.start();
  struct Case {
    const char* variable;  // nullptr: neither is set
    bool trusted;
  } cases[] = {{"SSL_CERT_FILE", true}, {"CURL_CA_BUNDLE", true}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "(none)");
    // Both variables are cleared on every pass, so only the case's own variable names the bundle.
    ScopedEnv sslCertFile("SSL_CERT_FILE", std::nullopt);
    ScopedEnv curlCaBundle("CURL_CA_BUNDLE", std::nullopt);
    std::optional<ScopedEnv> bundle;
    if (c.variable != nullptr) bundle.emplace(c.variable, certificate.path());
    // A new client on every pass, since readCaBundles runs only when a client is built.
    auto client = makeCurlClient(feedClientConfig());
    auto got = get(Context::background(), *client, server.url("/feed"), "");
    if (c.trusted) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->bytes, "secure");
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message.find("certificate"), std::string::npos) << got.error().message;
    }
  }
}

TEST(CurlClientLimits, ResponseHeaderLimitEndsASilentServer) {
  SilentServer silent;
  ClientConfig config = feedClientConfig();
  // onProgress ends the exchange once 200 ms pass after the request goes out without a status
  // line, and complete reports headerTimedOut as this exact text.
  config.responseHeader = std::chrono::milliseconds(200);
  auto client = makeCurlClient(config);
  auto got = client->send(Context::background(), requestTo(silent.base() + "/page"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "timeout awaiting response headers");
}

TEST(CurlClientLimits, DeadlineEndsABodyThatKeepsStreaming) {
  LoopbackServer server;
  server.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // Each call writes another 16 KiB block, so the body never ends.
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      static const std::string block(16 * 1024, 'x');
      return sink.write(block.data(), block.size());
    });
  });
  server.start();
  auto client = makeCurlClient(feedClientConfig());
  size_t received = 0;
  // nextDelivery checks the deadline even while chunks keep arriving; a positive byte count shows
  // the body was streaming when the deadline ended it.
  auto got = client->send(Context::background().withTimeout(std::chrono::milliseconds(300)),
                          requestTo(server.url("/endless")), [&](std::string_view chunk) {
                            received += chunk.size();
                            return true;
                          });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "context deadline exceeded");
  EXPECT_GT(received, 0u);
}

// Many senders share one client; some cancel mid-flight; one client is
// destroyed while a request is still waiting. Run under ThreadSanitizer too.
TEST(CurlClientConcurrency, ManyParallelGetsThroughOneClient) {
  LoopbackServer server;
  std::string big(300 * 1024, 'q');
  // Each body starts with its own id followed by 300 KiB, so a body delivered to the wrong sender,
  // or cut short, fails the comparison.
  server.server().Get(R"(/feed/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str() + big, "application/octet-stream");
  });
  server.start();
  SilentServer silent;
  auto client = makeCurlClient(feedClientConfig());

  constexpr int kThreads = 24;
  constexpr int kEach = 5;
  std::atomic<int> good{0};
  std::atomic<int> cancelled{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) {
        std::string id = std::to_string(i * kEach + j);
        auto got = get(Context::background(), *client, server.url("/feed/" + id), "");
        if (got && got->bytes == id + big) ++good;
      }
      // The cancel may come before send starts, which ends it at ctx.done(), or while it waits,
      // which goes through onCancel; the test expects "context canceled" either way.
      Context ctx = Context::background().withCancel();
      std::thread canceller([ctx] { ctx.cancel(); });
      auto stuck = get(ctx, *client, silent.base() + "/feed", "");
      canceller.join();
      if (!stuck && stuck.error().message == "context canceled") ++cancelled;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  EXPECT_EQ(cancelled.load(), kThreads);

  // A client going away ends the exchanges still waiting on it.
  auto doomed = makeCurlClient(feedClientConfig());
  Result<Response> waiting = fail("not run");
  SilentServer quiet;
  // A raw pointer, so that doomed.reset() destroys the client while this thread is still inside
  // send().
  std::thread sender([&, raw = doomed.get()] { waiting = raw->send(Context::background(), requestTo(quiet.base())); });
  // A connection at the silent server shows the transfer is already running in the loop before the
  // client goes away.
  quiet.waitForConnections(1);  // the sender is inside send()
  doomed.reset();
  sender.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message, "http client closed");
}

}  // namespace
}  // namespace pelora::net
