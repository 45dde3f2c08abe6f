// The browser host over real loopback sockets: who may call, the bridge's
// wire format, the page with its runtime, the fall-back answer, pushed
// events, calls that never wait for one another, and clients that send
// slowly or too much.
#include "host/web/web_host.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "host/web/access.h"
#include "host/runtime.h"
#include "host/web/runtime.h"
#include "images/image_key.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"

namespace pelora::host::web {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh App over a temporary data folder and a fake HTTP client, plus a WebHost
// on a free port whose run() goes on a background task. TearDown shuts the App down before
// quitting the host, then waits for run() to return.
class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FakeAnswer refused;
    refused.error = "connection refused";
    // Any address without an answer of its own fails as a refused connection, so no test reaches
    // the network; tests add answers, or replace this default, before start().
    client_->answerOthers(refused);
  }
  void TearDown() override {
    if (host_) {
      app_->Shutdown();
      host_->quit();
      serving_.wait();
    }
    host_.reset();
    app_.reset();
  }

  // The load budget and the serving options pass straight through, so tests can stretch the desk
  // budget or shrink the connection limits. open() must succeed first, because it binds the port
  // that http() later connects to.
  void start(Duration loadBudget = app::kLoadBudget, ServingOptions serving = {}) {
    app::AppOptions appOptions;
    appOptions.dataDir = dir_.string();
    appOptions.client = client_;
    appOptions.loadBudget = loadBudget;
    app_ = std::make_unique<app::App>(appOptions);
    host_ = std::make_unique<WebHost>(*app_, WebHostOptions{}, std::move(serving));
    ASSERT_TRUE(host_->open());
    serving_ = std::async(std::launch::async, [this] { host_->run(); });
  }

  // Each request gets a new client. The 20-second read timeout bounds a hung answer, so a failing
  // test ends instead of waiting forever.
  httplib::Client http() {
    httplib::Client c("127.0.0.1", host_->port());
    c.set_read_timeout(std::chrono::seconds(20));
    return c;
  }
  httplib::Headers withToken(httplib::Headers h = {}) {
    h.emplace(kTokenHeader, host_->token());
    return h;
  }
  // Every call carries the bridge token header and a JSON Content-Type, which are the two things
  // the pre-routing check demands of /bridge/ requests.
  httplib::Result call(const std::string& name, const std::string& args) {
    return http().Post(("/bridge/" + name).c_str(), withToken(), args, "application/json");
  }

  testing::TempFolder folder_{"pelora-web"};
  const fs::path dir_ = folder_.path();
  std::shared_ptr<testing::FakeHttpClient> client_ = std::make_shared<testing::FakeHttpClient>();
  // Members are destroyed in reverse order, so host_ (which refers to the App) ends before app_;
  // TearDown's explicit resets keep the same order.
  std::unique_ptr<app::App> app_;
  std::unique_ptr<WebHost> host_;
  std::future<void> serving_;
};

TEST_F(WebHostTest, EveryRequestNeedsTheTokenAndALoopbackHost) {
  start();
  const std::string port = std::to_string(host_->port());
  const std::string cookie = "pelora_session_" + port;
  const std::string good = host_->token();
  // Opening the page address hands the browser the page-session secret, a
  // value of its own.
  auto page = http().Get(("/?token=" + good).c_str());
  ASSERT_TRUE(page);
  const std::string setCookie = page->get_header_value("Set-Cookie");
  const std::string prefix = cookie + "=", suffix = "; Path=/; HttpOnly; SameSite=Strict";
  ASSERT_TRUE(setCookie.starts_with(prefix) && setCookie.ends_with(suffix)) << setCookie;
  // The secret lies between the known prefix and suffix. It must be as long as the token yet
  // differ from it, so neither value can stand in for the other.
  const std::string session = setCookie.substr(prefix.size(), setCookie.size() - prefix.size() - suffix.size());
  EXPECT_EQ(session.size(), good.size());
  EXPECT_NE(session, good);
  // Only the first character changes, so the spoiled value keeps its length but fails the
  // comparison. Switching to 'b' when the character is already 'a' guarantees a change.
  auto spoil = [](std::string value) {
    value[0] = value[0] == 'a' ? 'b' : 'a';
    return value;
  };
  const std::string wrong = spoil(good);
  // The cookie name carries the port, so another port's cookie is refused. A valid cookie on a
  // picture path gets past the checks and reaches the image endpoint, which answers 404 for an
  // unknown key. The query token is honoured only on GET /.
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/", {}, 401},
      {"no token on a page file", "/js/app.js", {}, 401},
      {"wrong header", "/css/app.css", {{kTokenHeader, wrong}}, 401},
      {"header", "/css/app.css", {{kTokenHeader, good}}, 200},
      {"session cookie", "/css/app.css", {{"Cookie", "a=b; " + cookie + "=" + session}}, 200},
      {"session cookie, the page", "/", {{"Cookie", cookie + "=" + session}}, 200},
      {"session cookie, a picture",
       "/img/0123456789abcdef0123456789abcdef01234567",
       {{"Cookie", cookie + "=" + session}},
       404},
      {"wrong cookie", "/css/app.css", {{"Cookie", cookie + "=" + spoil(session)}}, 401},
      {"the bridge token as the cookie", "/css/app.css", {{"Cookie", cookie + "=" + good}}, 401},
      {"another port's cookie", "/css/app.css", {{"Cookie", "pelora_session_1=" + session}}, 401},
      {"page with the token", "/?token=" + good, {}, 200},
      {"page with a wrong token", "/?token=" + wrong, {}, 401},
      {"page with the session secret", "/?token=" + session, {}, 401},
      {"query token on another address", "/css/app.css?token=" + good, {}, 401},
      {"localhost", "/css/app.css", {{kTokenHeader, good}, {"Host", "localhost:" + port}}, 200},
      {"foreign host", "/css/app.css", {{kTokenHeader, good}, {"Host", "evil.example:" + port}}, 403},
      {"other port", "/css/app.css", {{kTokenHeader, good}, {"Host", "127.0.0.1:1"}}, 403},
  };
  // Whatever the status, no answer may grant cross-origin reads.
  for (const auto& c : cases) {
    auto res = http().Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  const std::string csp = page->get_header_value("Content-Security-Policy");
  for (const char* part :
       {"script-src 'self' 'sha256-", "img-src 'self' data:", "connect-src 'self'", "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  }
  // No inline script runs but the runtime (no handlers, no injected <script>).
  const size_t from = csp.find("script-src");
  // Only the script-src directive is searched for "unsafe", up to its ';'. If it were the last
  // directive with no ';', find gives npos and substr takes the rest of the string.
  const std::string scripts = csp.substr(from, csp.find(';', from) - from);
  EXPECT_EQ(scripts.find("unsafe"), std::string::npos) << csp;
  // A bridge call without the token is refused before routing, in the bridge's JSON error shape
  // rather than plain text.
  auto refused = http().Post("/bridge/AppVersion", "[]", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":"the token is missing or wrong"})");
  // A foreign-origin preflight carrying the token is still refused, and the answer grants no
  // cross-origin access header.
  auto preflight = http().Options("/bridge/AppVersion", withToken({{"Origin", "http://evil.example"}}));
  ASSERT_TRUE(preflight);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

TEST_F(WebHostTest, ThePageSessionCookieNeverOpensTheBridge) {
  start();
  const std::string port = std::to_string(host_->port());
  const std::string cookie = "pelora_session_" + port;
  auto page = http().Get(("/?token=" + host_->token()).c_str());
  ASSERT_TRUE(page);
  const std::string setCookie = page->get_header_value("Set-Cookie");
  // The value runs from just after "NAME=" to the first ';'. For example,
  // "pelora_session_PORT=VALUE; Path=/" gives VALUE.
  const std::string session = setCookie.substr(cookie.size() + 1, setCookie.find(';') - cookie.size() - 1);
  ASSERT_FALSE(session.empty());
  // What a page on another local port receives is the cookie; replayed in
  // every form, it changes nothing.
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"the cookie", {{"Cookie", cookie + "=" + session}}, 403},
      {"its value as the header", {{kTokenHeader, session}}, 403},
      {"both", {{"Cookie", cookie + "=" + session}, {kTokenHeader, session}}, 403},
      {"the bridge token as the cookie", {{"Cookie", cookie + "=" + host_->token()}}, 401},
  };
  // The cookie, or its value sent as the header, is known but not valid for the bridge, so it gets
  // 403. The bridge token sent as the cookie gets 401, because the cookie is only ever compared
  // with the session secret.
  for (const auto& c : cases) {
    auto res = http().Post("/bridge/SetSetting", c.headers, R"(["lang", "fa"])", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_NE(res->body.find("error"), std::string::npos) << c.what;
  }
  // The setting still reads "en", so none of the refused attempts was acted on.
  auto settings = call("GetSettings", "[]");
  ASSERT_TRUE(settings);
  EXPECT_NE(settings->body.find(R"("lang":"en")"), std::string::npos) << settings->body;
  // The header the runtime carries does open it.
  auto set = http().Post("/bridge/SetSetting", {{"Cookie", cookie + "=" + session}, {kTokenHeader, host_->token()}},
                         R"(["lang", "fa"])", "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_NE(call("GetSettings", "[]")->body.find(R"("lang":"fa")"), std::string::npos);
}

TEST_F(WebHostTest, CallsEventsAndPicturesAreTakenFromThePagesOwnOriginOnly) {
  start();
  const std::string self = "http://127.0.0.1:" + std::to_string(host_->port());
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    std::string contentType;
    int status;
  } cases[] = {
      {"the page's own call",
       "/bridge/AppVersion",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", self}},
       "application/json",
       200},
      {"a script's call", "/bridge/AppVersion", {}, "application/json; charset=utf-8", 200},
      {"a plain-text body", "/bridge/AppVersion", {}, "text/plain", 403},
      {"a form post", "/bridge/WinQuit", {}, "application/x-www-form-urlencoded", 403},
      {"another local port", "/bridge/AppVersion", {{"Sec-Fetch-Site", "same-site"}}, "application/json", 403},
      {"another site", "/bridge/AppVersion", {{"Sec-Fetch-Site", "cross-site"}}, "application/json", 403},
      {"a foreign origin", "/bridge/AppVersion", {{"Origin", "http://127.0.0.1:1"}}, "application/json", 403},
      {"a null origin", "/bridge/AppVersion", {{"Origin", "null"}}, "application/json", 403},
  };
  // A call with neither Sec-Fetch-Site nor Origin is accepted. A same-site or cross-site fetch, a
  // foreign or "null" origin, or a non-JSON Content-Type is refused with 403 even though the token
  // is present.
  for (const auto& c : cases) {
    auto res = http().Post(c.path.c_str(), withToken(c.headers), "[]", c.contentType.c_str());
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  // /events and /img/ are page-only paths too, so the same origin check refuses them before any
  // stream opens or any picture is looked up.
  auto events = http().Get("/events", withToken({{"Sec-Fetch-Site", "same-site"}}));
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
  auto picture = http().Get("/img/0123456789abcdef0123456789abcdef01234567", withToken({{"Origin", "http://x"}}));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 403);
}

TEST_F(WebHostTest, BridgeWireFormat) {
  start();
  struct Case {
    std::string name, args;
    int status;
    std::string body;
  } cases[] = {
      {"AppVersion", "[]", 200, R"("1.0.2")"},
      {"AppVersion", "", 200, R"("1.0.2")"},
      {"SetRefreshInterval", "[10]", 200, "null"},
      {"LoadCategory", R"(["nowhere", true])", 200,
       R"({"category":"nowhere","articles":[],"status":[],"fetched":"0001-01-01T00:00:00Z","fromDisk":false,)"
       R"("offline":true,"live":0,"total":0,"elapsed":0})"},
      {"RebuildCache", "[]", 200, "null"},
      {"ImagePlaceholder", "[]", 200, ""},
      {"NoSuchMethod", "[]", 404, R"({"error":"unknown method NoSuchMethod"})"},
      {"ImageKey", R"(["https://example.com/a.jpg"])", 200, R"("")"},  // cannot be fetched here
      {"ImageKey", R"([""])", 200, R"("")"},
      {"ImageKeys", R"([["https://example.com/a.jpg", ""]])", 200, "{}"},
      {"ImageKeysFast", R"([["https://example.com/a.jpg"]])", 200, "{}"},
      {"LoadCategory", R"(["world"])", 400, R"({"error":"LoadCategory: expects 2 arguments, got 1"})"},
      {"LoadCategory", R"(["world", "yes"])", 400, R"({"error":"LoadCategory: argument 2 has the wrong type"})"},
      {"SetRefreshInterval", R"({"sec": 10})", 400,
       R"({"error":"SetRefreshInterval: the arguments must be a JSON array"})"},
      {"SetRefreshInterval", "[10", 400, ""},
      // Nesting that once overflowed the stack and ended the program.
      {"SetRefreshInterval", std::string(200000, '['), 400,
       R"({"error":"SetRefreshInterval: json: nesting deeper than 64 levels at offset 64"})"},
  };
  // Every answer, errors included, is JSON. An empty expected body checks the status alone, for
  // answers whose text is long or not pinned.
  for (const auto& c : cases) {
    auto res = call(c.name, c.args);
    ASSERT_TRUE(res) << c.name << " " << c.args;
    EXPECT_EQ(res->status, c.status) << c.name << " " << c.args;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    if (!c.body.empty()) {
      EXPECT_EQ(res->body, c.body) << c.name << " " << c.args;
    }
  }
  EXPECT_EQ(call("ImagePlaceholder", "[]")->body.substr(0, 12), R"("iVBORw0KGgo)");  // a PNG, in Base64
  EXPECT_EQ(call("GetSettings", "[]")->body.find(R"("refreshInterval":30,)") != std::string::npos, true);
}

TEST_F(WebHostTest, PageCarriesTheRuntimeAndUnknownAddressesFallBack) {
  start();
  auto page = http().Get("/", withToken());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The runtime is rebuilt from the host's token and must appear verbatim inside one script
  // element. It must be the page's first script, with at least one script after it.
  const std::string script = runtimeScript(host_->token());
  const size_t runtime = page->body.find("<script>" + script + "</script>");
  ASSERT_NE(runtime, std::string::npos);
  EXPECT_EQ(page->body.find("<script"), runtime);  // the first script of the page
  EXPECT_NE(page->body.find("<script", runtime + 1), std::string::npos);
  // The runtime sends the bridge token with its calls, and the policy lets
  // exactly this script run.
  EXPECT_NE(script.find("'X-Pelora-Token': token"), std::string::npos);
  EXPECT_NE(script.find("'" + host_->token() + "'"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("'sha256-" + host::scriptHash(script) + "'"),
            std::string::npos);

  // Missing page files and unknown image keys all end at the image endpoint, which gives a
  // bodiless 404 typed image/gif and marked no-store.
  for (const char* path :
       {"/img/0123456789abcdef0123456789abcdef01234567", "/img/0123", "/favicon.ico", "/js/none.js"}) {
    auto res = http().Get(path, withToken());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/gif") << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
    EXPECT_TRUE(res->body.empty()) << path;
  }
  // "/img/" with no key at all is not an image answer; it gets the plain-text not-found answer
  // instead.
  auto empty = http().Get("/img/", withToken());  // no key at all: the plain not-found answer
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 404);
  EXPECT_EQ(empty->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(empty->body, "404 page not found\n");
}

TEST_F(WebHostTest, ThePagesSavedFirstScreenIsServedInTheNextDocument) {
  start();
  auto before = http().Get("/", withToken());
  ASSERT_TRUE(before);
  EXPECT_NE(before->body.find(R"(<div class="view" id="view"></div>)"), std::string::npos);
  const std::string shot =
      R"({"view":"<section class=\"sec\"><article class=\"card\" data-open=\"s1\">Harbour</article></section>",)"
      R"("lang":"en","theme":"pelora","title":"Home","sub":"1 story","note":"Saved copy from 10:32"})";
  // The snapshot is itself JSON but goes to the bridge as one string argument, so rapidjson writes
  // it out with its quotes escaped inside the array.
  rapidjson::StringBuffer args;
  rapidjson::Writer<rapidjson::StringBuffer> w(args);
  w.StartArray();
  w.String(shot.c_str(), rapidjson::SizeType(shot.size()));
  w.EndArray();
  auto saved = call("SaveFirstScreen", args.GetString());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  // The next document has the saved view written into the element that was empty before.
  auto after = http().Get("/", withToken());
  ASSERT_TRUE(after);
  EXPECT_NE(after->body.find(R"(id="view"><section class="sec"><article class="card" data-open="s1">Harbour)"),
            std::string::npos);
  EXPECT_NE(after->body.find("Saved copy from 10:32"), std::string::npos);
  // The runtime is still the first script, and the only inline one.
  EXPECT_EQ(after->body.find("<script"), after->body.find("<script>" + runtimeScript(host_->token())));
}

TEST_F(WebHostTest, PicturesAreFetchedOnceServedForAYearAndComeBackAfterARebuild) {
  const std::string remote = "https://images.example/photo.gif";
  // The body is a GIF header plus 200 filler bytes, and the served body must equal it byte for
  // byte.
  const std::string gif = "GIF89a" + std::string(200, '\x01');
  testing::FakeAnswer picture;
  picture.body = gif;
  client_->answer(remote, picture);
  start();
  // Both arguments name the same address, and the answer map holds it once.
  auto key = call("ImageKeys", R"([["https://images.example/photo.gif", "https://images.example/photo.gif"]])");
  ASSERT_TRUE(key);
  const std::string k = images::imageKey(remote);
  EXPECT_EQ(key->body, R"({"https://images.example/photo.gif":")" + k + R"("})");
  EXPECT_EQ(call("ImageKeysFast", R"([["https://images.example/photo.gif", ""]])")->body,
            R"({"https://images.example/photo.gif":")" + k + R"("})");

  // "/img/img/KEY" is served exactly like "/img/KEY".
  for (const std::string& path : {"/img/" + k, "/img/img/" + k}) {
    auto res = http().Get(path.c_str(), withToken());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/gif");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(gif.size()));
    EXPECT_EQ(res->body, gif);
  }
  // HEAD gets the same status and Content-Length as GET, with no body.
  auto head = http().Head(("/img/" + k).c_str(), withToken());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(gif.size()));
  EXPECT_TRUE(head->body.empty());
  // Key lookups, two GETs and a HEAD together fetched the remote picture only once.
  EXPECT_EQ(client_->count(remote), 1u);

  // A rebuild forgets the picture everywhere, so the next request fetches it again.
  EXPECT_EQ(call("RebuildCache", "[]")->status, 200);
  // After the rebuild the picture answers 404 and the fast lookup knows no key. ImageKey fetches
  // it again, raising the count to 2, and then it is served again.
  EXPECT_EQ(http().Get(("/img/" + k).c_str(), withToken())->status, 404);
  EXPECT_EQ(call("ImageKeysFast", R"([["https://images.example/photo.gif"]])")->body, "{}");
  EXPECT_EQ(call("ImageKey", R"(["https://images.example/photo.gif"])")->body, "\"" + k + "\"");
  EXPECT_EQ(client_->count(remote), 2u);
  EXPECT_EQ(http().Get(("/img/" + k).c_str(), withToken())->status, 200);
}

// The element goes before the first <script, even one with src; when there is none, it is appended
// at the end. A token differing in one character changes the hash, so the page's policy is tied to
// its token.
TEST(RuntimeInjection, GoesBeforeTheFirstScriptOrAtTheEnd) {
  const std::string rt = runtimeScript("0123abcd");
  const std::string element = "<script>" + rt + "</script>\n";
  EXPECT_EQ(host::withInlineScript("<p>a</p><script src=x></script><script>", rt),
            "<p>a</p>" + element + "<script src=x></script><script>");
  EXPECT_EQ(host::withInlineScript("<p>no scripts</p>", rt), "<p>no scripts</p>" + element);
  EXPECT_NE(host::scriptHash(rt), host::scriptHash(runtimeScript("0123abce")));
}

// Reads an event stream on its own thread until `until` holds for what arrived.
class EventReader {
 public:
  // The reader thread streams /events, appending whatever arrives to text_ under mu_. ended_ is
  // set once Get returns, when the host ends the stream or the 30-second read timeout passes.
  EventReader(int port, const std::string& token) {
    reader_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(std::chrono::seconds(30));
      c.Get("/events", {{kTokenHeader, token}}, [this](const char* data, size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(data, n);
        cv_.notify_all();
        return true;
      });
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  // Joining means the stream must end, through quit() or the read timeout, before a reader goes
  // out of scope.
  ~EventReader() { reader_.join(); }

  // The wait gives up after 20 seconds and then answers false.
  bool await(const std::function<bool(const std::string&, bool ended)>& until) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return until(text_, ended_); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  std::thread reader_;
};

TEST_F(WebHostTest, EventsReachEveryOpenStreamAndEndWithTheHost) {
  start();
  EventReader a(host_->port(), host_->token());
  EventReader b(host_->port(), host_->token());
  auto connected = [](const std::string& s, bool) { return s.find(": connected\n\n") != std::string::npos; };
  // Seeing the ": connected" line proves the stream has subscribed, and only subscribed streams
  // get the event emitted next.
  ASSERT_TRUE(a.await(connected));
  ASSERT_TRUE(b.await(connected));
  host_->emit("category_update", R"({"category":"world"})");
  for (EventReader* r : {&a, &b}) {
    EXPECT_TRUE(r->await([](const std::string& s, bool) {
      return s.find("event: category_update\ndata: {\"category\":\"world\"}\n\n") != std::string::npos;
    }));
  }
  // quit() closes the hub, so each stream's next() reports closed and its answer ends; both
  // readers then see the end.
  host_->quit();
  serving_.wait();
  EXPECT_TRUE(a.await([](const std::string&, bool ended) { return ended; }));
  EXPECT_TRUE(b.await([](const std::string&, bool ended) { return ended; }));
}

class WebHostConcurrency : public WebHostTest {};

TEST_F(WebHostConcurrency, BootstrapAndTickerAnswerWhileDeskLoadsWaitOnTheNetwork) {
  // Every feed stays silent until the program shuts down, and the desk budget
  // is far away: the desk loads below hold their connections the whole time.
  testing::FakeAnswer silent;
  // Every feed request hangs, and the 10-minute budget below keeps the desk loads waiting on those
  // feeds instead of ending at the budget.
  silent.hang = true;
  client_->answerOthers(silent);
  start(std::chrono::minutes(10));
  const char* desks[] = {"world", "war", "tech", "ai", "iran", "gaza", "ukraine", "business"};
  std::vector<std::future<httplib::Result>> loads;
  for (const char* desk : desks) {
    loads.push_back(std::async(std::launch::async,
                               [this, desk] { return call("LoadCategory", std::string("[\"") + desk + "\", true]"); }));
  }
  // Wait until the fetches have begun (the desks' feeds are being asked for).
  for (int i = 0; i < 2000 && client_->requests().size() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(client_->requests().size(), 8u);
  // Twenty rounds of Bootstrap and Ticker must answer while all eight loads still hold their
  // connections.
  for (int i = 0; i < 20; ++i) {
    auto boot = call("Bootstrap", "[]");
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->status, 200);
    auto ticker = call("Ticker", "[]");
    ASSERT_TRUE(ticker);
    EXPECT_EQ(ticker->body, "[]");
  }
  // A zero-length wait confirms that no load has finished yet.
  for (auto& l : loads) EXPECT_EQ(l.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Shutting the application down cancels the silent fetches; every desk
  // load then answers.
  app_->Shutdown();
  for (auto& l : loads) {
    auto res = l.get();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
}

// The threads of this process.
size_t threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr(8) skips "Threads:" and stoul skips the spaces before the number; the result is 0 if
    // the line is missing.
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// A raw connection to the host, for clients that misbehave.
Socket connectTo(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The socket is returned even if connect fails; the check only records the failure.
  EXPECT_EQ(::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return s;
}

void sendAll(const Socket& s, std::string_view bytes) {
  // MSG_NOSIGNAL makes a peer that has already closed give an error return instead of SIGPIPE.
  EXPECT_EQ(::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// What the host sent on `s` until it closed the connection (or 20 seconds).
std::string readToEnd(const Socket& s) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{s.fd(), POLLIN, 0};
    // Polling in 100 ms slices lets the 20-second deadline be checked. recv returning 0 or an
    // error means the host closed the connection.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
  // The marker lets callers tell a connection still open at the deadline from one the host closed.
  return got + "(still open)";
}

// Waits up to 20 seconds for the first bytes on any of `sockets`; answers
// the index of the one that has them, or -1.
int firstAnswered(const std::vector<const Socket*>& sockets) {
  std::vector<pollfd> polled;
  for (const Socket* s : sockets) polled.push_back({s->fd(), POLLIN, 0});
  if (::poll(polled.data(), polled.size(), 20000) <= 0) return -1;
  for (size_t i = 0; i < polled.size(); ++i) {
    // Any event counts as an answer, a hang-up included.
    if (polled[i].revents != 0) return static_cast<int>(i);
  }
  return -1;
}

class WebHostConnectionConcurrency : public WebHostTest {
 protected:
  // HTTP/1.1 with no Connection header, so the connection stays open after the answer unless the
  // host closes it.
  std::string rawRequest(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n" + kTokenHeader +
           ": " + host_->token() + "\r\n\r\n";
  }
};

TEST_F(WebHostConnectionConcurrency, TricklingClientsHoldNoThreadAndANormalClientIsServed) {
  ServingOptions serving;
  // A 2-second header limit keeps the test short.
  serving.limits.headerTimeout = std::chrono::seconds(2);
  start(app::kLoadBudget, serving);
  ASSERT_EQ(http().Get("/css/app.css", withToken())->status, 200);
  const size_t before = threadCount();
  const std::string request = rawRequest("/css/app.css");
  constexpr int kClients = 300;
  std::vector<Socket> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(connectTo(host_->port()));
  // Each client sends its request a byte at a time, one byte a round; a
  // normal client is served between the rounds.
  size_t most = 0;
  // Each round sends the byte at index `round`, so only the first five bytes of the request are
  // ever sent and no header completes.
  for (size_t round = 0; round < 5; ++round) {
    // (A client the host has already given up on may refuse the byte.)
    for (const Socket& c : clients) ::send(c.fd(), request.data() + round, 1, MSG_NOSIGNAL);
    auto res = http().Get("/css/app.css", withToken());
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200) << "round " << round;
    most = std::max(most, threadCount());
  }
  // Three hundred connections with unfinished headers may raise the thread count by at most eight
  // over the count before.
  EXPECT_LE(most, before + 8) << "threads before: " << before;
  // A header not whole in time ends its connection, with the reason.
  for (const Socket& c : clients) EXPECT_TRUE(readToEnd(c).starts_with("HTTP/1.1 408 ")) << "a trickling client";
}

TEST_F(WebHostConnectionConcurrency, OnlySoManyWaitForAHeaderAndTheLongestWaitingMakesRoom) {
  ServingOptions serving;
  // Ten silent connections meet a limit of four waiting for a header, so the longest-waiting ones
  // are closed, without a byte sent, as newer ones arrive.
  serving.limits.maxGathering = 4;
  start(app::kLoadBudget, serving);
  std::vector<Socket> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(connectTo(host_->port()));
  auto res = http().Get("/css/app.css", withToken());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The first six were closed without a word to let the others in.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readToEnd(silent[i]), "") << i;
  const Socket& last = silent.back();
  // The newest silent connection is still held and is answered once it finally sends its request.
  sendAll(last, rawRequest("/css/app.css"));
  pollfd p{last.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char head[16] = {};
  ASSERT_GT(::recv(last.fd(), head, sizeof head - 1, 0), 0);
  EXPECT_STREQ(head, "HTTP/1.1 200 OK");
}

TEST_F(WebHostConnectionConcurrency, AKeptAliveConnectionCarriesPipelinedRequestsAndClosesWhenIdle) {
  ServingOptions serving;
  // With a 1-second header limit, the idle connection closes soon after both answers.
  serving.limits.headerTimeout = std::chrono::seconds(1);
  start(app::kLoadBudget, serving);
  const Socket s = connectTo(host_->port());
  // Two requests in one write: the second waits in what was read with the
  // first, and is answered on the same connection.
  sendAll(s, rawRequest("/css/app.css") + rawRequest("/js/app.js"));
  const std::string got = readToEnd(s);
  size_t answers = 0;
  // Counts status lines, so two answers on one connection means both pipelined requests were
  // served.
  for (size_t at = got.find("HTTP/1.1 200 OK"); at != std::string::npos; at = got.find("HTTP/1.1 200 OK", at + 1))
    ++answers;
  EXPECT_EQ(answers, 2u);
  // Then, idle past the header time limit, it is closed without a word.
  EXPECT_EQ(got.find("408"), std::string::npos);
  // readToEnd stopped because the host closed the connection, not because of its deadline.
  EXPECT_FALSE(got.ends_with("(still open)"));
}

TEST_F(WebHostConnectionConcurrency, BeyondTheCapRequestsWaitInTheQueueAndBeyondTheQueueAnswer503) {
  ServingOptions serving;
  // Two request threads and one queue slot leave room for exactly one waiting request.
  serving.limits.maxServing = 2;
  serving.limits.maxQueued = 1;
  start(app::kLoadBudget, serving);
  // Two event streams hold both threads.
  std::vector<Socket> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(connectTo(host_->port()));
    sendAll(streams.back(), rawRequest("/events"));
    // Waiting for the first bytes makes sure this stream holds a thread before the next connection
    // arrives.
    ASSERT_EQ(firstAnswered({&streams.back()}), 0);
  }
  Socket third = connectTo(host_->port()), fourth = connectTo(host_->port());
  sendAll(third, rawRequest("/css/app.css"));
  sendAll(fourth, rawRequest("/css/app.css"));
  // One of them waits in the queue; the other is turned away at once.
  const int refused = firstAnswered({&third, &fourth});
  ASSERT_NE(refused, -1);
  const Socket& waiting = refused == 0 ? fourth : third;
  EXPECT_TRUE(readToEnd(refused == 0 ? third : fourth).starts_with("HTTP/1.1 503 "));
  // A stream that ends frees its thread for the request that waits.
  streams[0] = Socket();
  int answered = -1;
  for (int i = 0; i < 200 && answered == -1; ++i) {
    // The stream's thread notices the closed peer only when writing, so an event is emitted each
    // round, up to 200 rounds of 100 ms.
    host_->emit("live_stats", "{}");  // the closed stream finds out on writing
    pollfd p{waiting.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) answered = 0;
  }
  ASSERT_EQ(answered, 0);
  char head[16] = {};
  ASSERT_GT(::recv(waiting.fd(), head, sizeof head - 1, 0), 0);
  EXPECT_STREQ(head, "HTTP/1.1 200 OK");
}

TEST_F(WebHostConnectionConcurrency, ARequestThatGetsNoThreadIsAnswered503AndTheHostCarriesOn) {
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  ServingOptions serving;
  // Thread starts fail while the flag is set; every call meanwhile gets 503, and once starts
  // succeed again the host serves as usual.
  serving.startThread = [refuse](std::function<void()> body) -> Result<std::thread> {
    if (*refuse) return fail("the process has no threads left");
    return std::thread(std::move(body));
  };
  start(app::kLoadBudget, serving);
  for (int i = 0; i < 3; ++i) {
    auto res = call("AppVersion", "[]");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
  }
  *refuse = false;
  auto res = call("AppVersion", "[]");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"("1.0.2")");
}

}  // namespace
}  // namespace pelora::host::web
