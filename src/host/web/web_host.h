// The browser host: a loopback HTTP server on 127.0.0.1 that serves the
// embedded page with the host runtime injected, carries the bridge (POST
// /bridge/NAME with a JSON array of arguments) and pushes the events as
// server-sent events on GET /events, and answers "/img/KEY" (and every other
// address the page lacks) from the picture cache. Bridge calls must carry the
// run's token in a header (the injected runtime does); the page's files,
// pictures and events also open to the page-session cookie, which the page
// address sets. Every request needs a loopback Host header. Requests are
// served on threads of their own (connections.h), so a desk load that waits
// on the network never holds up another call, while a client that is slow to
// send its header holds no thread. Host operations are safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/bridge.h"
#include "app/host.h"
#include "core/error.h"
#include "core/tasks.h"
#include "host/web/connections.h"
#include "host/web/event_hub.h"

namespace httplib {
struct Request;
}  // namespace httplib

namespace pelora::host::web {

class RequestServer;

struct WebHostOptions {
  int port = 0;       // 0: any free port
  std::string token;  // the bridge token; empty: a new random one
};

// How requests are taken (connections.h); tests shrink the limits and fail
// thread starts on cue.
struct ServingOptions {
  ConnectionLimits limits;
  ThreadStarter startThread = startSystemThread;  // for the request threads
};

class WebHost final : public app::Host {
 public:
  WebHost(app::App& app, WebHostOptions options = {}, ServingOptions serving = {});
  ~WebHost() override;

  // Host: open() binds 127.0.0.1 at the port; run() serves until quit()
  // and returns once every connection has ended; quit() ends every event
  // stream and stops the server.
  Result<void> open() override;
  void run() override;
  void quit() override;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string address() const;

  // Host: events go to every open /events stream; there is no window.
  void emit(std::string_view event, std::string payloadJson) override;
  void centre() override {}
  void minimise() override {}
  void toggleMaximise() override {}
  bool isMaximised() override { return false; }
  void show() override {}
  void close() override {}
  void openExternal(const std::string& url) override;

 private:
  void route();
  // 0 when the request may go on; otherwise the status that refuses it.
  int refusal(const httplib::Request& req, bool bridgeCall) const;

  app::Bridge bridge_;
  const images::ImageCache& images_;  // the App's, for "/img/KEY"
  const std::string token_;           // opens everything, the bridge included; sent as a header
  const std::string session_;         // the page-session cookie: page files, pictures, events
  const std::string runtime_;         // the runtime's script, carrying token_
  const std::string csp_;             // the page's policy, naming runtime_'s hash
  int port_ = 0;
  EventHub hub_;
  std::unique_ptr<RequestServer> server_;
  std::atomic<bool> stopped_{false};
  Connections connections_;  // last: ends its requests before the rest goes
};

}  // namespace pelora::host::web
