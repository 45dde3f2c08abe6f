#include "host/web/web_host.h"

#include <algorithm>
#include <chrono>

#include <httplib.h>

#include "core/log.h"
#include "host/assets.h"
#include "host/open_external.h"
#include "host/page_document.h"
#include "host/web/access.h"
#include "host/runtime.h"
#include "host/web/runtime.h"
#include "images/serve.h"

namespace pelora::host::web {

namespace {

constexpr auto kEventPing = std::chrono::seconds(15);  // a comment line keeps idle streams alive
constexpr size_t kMaxCallBody = 32 * 1024 * 1024;
constexpr char kJson[] = "application/json; charset=utf-8";

// Page files go out as they are: compressing them on every request (the
// library's default for text) costs far more than it saves on loopback.
void sendUncompressed(httplib::Response& res, std::string_view bytes, std::string_view contentType) {
  res.set_content_provider(bytes.size(), std::string(contentType),
                           [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes.data() + offset, length);
                           });
}

// Every address the page files lack goes to the image endpoint: "/img/KEY"
// is a stored picture, anything else the bodiless 404 that makes an image
// element fail (the page then keeps its fallback tile). A HEAD request gets
// the same headers; the server leaves its body out.
void answerImage(const images::ImageCache& cache, const httplib::Request& req, httplib::Response& res) {
  images::ImageAnswer answer = images::serveImage(cache, req.path, false);
  res.status = answer.status;
  if (!answer.cacheControl.empty()) res.set_header("Cache-Control", answer.cacheControl);
  res.set_header("X-Content-Type-Options", "nosniff");
  if (answer.body.empty()) {
    res.set_header("Content-Type", answer.contentType);
    res.body.clear();
    return;
  }
  res.set_content(std::move(answer.body), answer.contentType);
}

}  // namespace

// The library's request handling (routing, headers, bodies, answers) over
// connections this host accepts and reads itself.
class RequestServer final : public httplib::Server {
 public:
  // Reads one request from `stream` and answers it; false when the
  // connection must close.
  bool serveOne(httplib::Stream& stream, bool closeAfter) {
    bool closed = false;
    return process_request(stream, closeAfter, closed, nullptr) && !closed;
  }
  // Streamed answers go on while the host listens.
  void listening(int fd) { svr_sock_ = fd; }
  void stopped() { svr_sock_ = INVALID_SOCKET; }
};

WebHost::WebHost(app::App& app, WebHostOptions options, ServingOptions serving)
    : bridge_(app),
      images_(app.imageCache()),
      token_(options.token.empty() ? newToken() : std::move(options.token)),
      session_(newToken()),
      runtime_(runtimeScript(token_)),
      csp_(contentSecurityPolicy(host::scriptHash(runtime_))),
      port_(options.port),
      server_(std::make_unique<RequestServer>()),
      connections_(
          serving.limits,
          [this](httplib::Stream& stream, bool closeAfter) { return server_->serveOne(stream, closeAfter); },
          std::move(serving.startThread)) {
  // What the answers announce; the connections enforce it.
  server_->set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(serving.limits.headerTimeout).count()));
  server_->set_payload_max_length(kMaxCallBody);
  route();
}

WebHost::~WebHost() {
  quit();
}

Result<void> WebHost::open() {
  auto bound = connections_.bind(port_);
  if (!bound) return fail(bound.error());
  port_ = *bound;
  server_->listening(connections_.listener());
  return {};
}

void WebHost::run() {
  if (!stopped_) connections_.serve();
}

void WebHost::quit() {
  if (stopped_.exchange(true)) return;
  hub_.close();
  server_->stopped();
  connections_.stop();
}

std::string WebHost::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

void WebHost::emit(std::string_view event, std::string payloadJson) {
  hub_.publish(event, payloadJson);
}

void WebHost::openExternal(const std::string& url) {
  if (auto opened = openWithDefaultHandler(url); !opened) logf("open in browser: {}", opened.error().message);
}

int WebHost::refusal(const httplib::Request& req, bool bridgeCall) const {
  const bool hasSession = sameToken(cookieValue(req.get_header_value("Cookie"), web::sessionCookie(port_)), session_);
  if (req.has_header(kTokenHeader)) {
    const std::string given = req.get_header_value(kTokenHeader);
    if (sameToken(given, token_)) return 0;
    // The cookie's value replayed as the header: known, but not for this.
    return sameToken(given, session_) ? 403 : 401;
  }
  // The cookie reaches the pages of every local server: it never opens the
  // bridge.
  if (bridgeCall) return hasSession ? 403 : 401;
  if (hasSession) return 0;
  // Opening the page with ?token= is how a browser first gets the cookie.
  return req.path == "/" && req.method == "GET" && sameToken(req.get_param_value("token"), token_) ? 0 : 401;
}

void WebHost::route() {
  using httplib::Request;
  using httplib::Response;
  using httplib::Server;

  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    const bool bridgeCall = req.path.starts_with("/bridge/");
    auto refuse = [&](int status, const char* why) {
      res.status = status;
      if (bridgeCall) {
        res.set_content(app::errorJson(why), kJson);
      } else {
        res.set_content(why, "text/plain; charset=utf-8");
      }
      return Server::HandlerResponse::Handled;
    };
    if (!allowedHost(req.get_header_value("Host"), port_)) return refuse(403, "this address is not served here");
    switch (refusal(req, bridgeCall)) {
      case 0: break;
      case 403: return refuse(403, "the page-session cookie does not open the bridge");
      default: return refuse(401, "the token is missing or wrong");
    }
    // Calls, events and pictures are for the page itself: another server on
    // 127.0.0.1 is the same site to the browser, which sends it the cookie.
    const bool pageOnly = bridgeCall || req.path == "/events" || req.path.starts_with("/img/");
    if (pageOnly && !fromOwnOrigin(req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Origin"), port_)) {
      return refuse(403, "calls are taken from this host's own page only");
    }
    if (bridgeCall && !isJsonContentType(req.get_header_value("Content-Type"))) {
      return refuse(403, "calls must carry a JSON body (Content-Type: application/json)");
    }
    return Server::HandlerResponse::Unhandled;
  });

  server_->Post(R"(/bridge/(.*))", [this](const Request& req, Response& res) {
    app::BridgeAnswer answer = bridge_.call(req.matches[1].str(), req.body);
    res.status = answer.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(answer.body), kJson);
  });

  server_->Get("/events", [this](const Request&, Response& res) {
    auto sub = hub_.subscribe();
    res.set_header("Cache-Control", "no-store");
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, first](size_t, httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            static constexpr std::string_view kHello = ": connected\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          std::string message;
          switch (hub_.next(*sub, kEventPing, message)) {
            case EventHub::Next::message: return sink.write(message.data(), message.size());
            case EventHub::Next::idle: {
              static constexpr std::string_view kPing = ": ping\n\n";
              return sink.write(kPing.data(), kPing.size());
            }
            case EventHub::Next::closed: sink.done(); return true;
          }
          return false;
        },
        [this, sub](bool) { hub_.unsubscribe(sub); });
  });

  server_->Get(R"(/.*)", [this](const Request& req, Response& res) {
    const Asset* asset = findAsset(req.path);
    if (asset == nullptr) return answerImage(images_, req, res);
    res.set_header("X-Content-Type-Options", "nosniff");
    if (req.path == "/" || req.path == "/index.html") {
      // The document carries the bridge token in its runtime; keep it out of
      // caches and referrers. The page's own requests (modules, pictures,
      // events) go by the session cookie, which scripts cannot read.
      res.set_header("Cache-Control", "no-store");
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("Content-Security-Policy", csp_);
      if (req.has_param("token")) {
        res.set_header("Set-Cookie", sessionCookie(port_) + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict");
      }
      // The start-up record and the page's saved first screen written in.
      auto page =
          std::make_shared<const std::string>(withInlineScript(pageDocument(asset->bytes, pageStartFrom(bridge_, "")), runtime_));
      res.set_content_provider(page->size(), std::string(asset->contentType),
                               [page](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(page->data() + offset, length);
                               });
      return;
    }
    // Revalidated on every use; an unchanged file answers 304 without a body.
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", std::string(asset->etag));
    if (req.get_header_value("If-None-Match") == asset->etag) {
      res.status = 304;
      return;
    }
    sendUncompressed(res, asset->bytes, asset->contentType);
  });

  auto fallback = [this](const Request& req, Response& res) { answerImage(images_, req, res); };
  server_->Post(R"(/.*)", fallback);
  server_->Put(R"(/.*)", fallback);
  server_->Patch(R"(/.*)", fallback);
  server_->Delete(R"(/.*)", fallback);
  server_->Options(R"(/.*)", fallback);
}

}  // namespace pelora::host::web
