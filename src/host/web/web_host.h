// The browser host: a loopback HTTP server on 127.0.0.1 that serves the
// embedded page with the host runtime injected, carries the bridge (POST
// /bridge/NAME with a JSON array of arguments) and pushes the events as
// server-sent events on GET /events. Every request must carry the run's
// token and a loopback Host header. Each connection is served on a thread of
// its own, so a desk load that waits on the network never holds up another
// call. Host operations are safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/bridge.h"
#include "app/host.h"
#include "core/error.h"
#include "host/web/event_hub.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace pelora::host::web {

struct WebHostOptions {
  int port = 0;                  // 0: any free port
  std::string token;             // empty: a new random token
  std::function<void()> onStop;  // run once when the host begins to stop, before
                                 // it waits for the calls in flight
};

class WebHost final : public app::Host {
 public:
  WebHost(app::App& app, WebHostOptions options = {});
  ~WebHost() override;

  // Binds 127.0.0.1 at the port; answers the port bound.
  Result<int> bind();
  // Serves until quit() or stop(); returns once every connection has ended.
  void serve();
  // Ends every event stream and stops the server. Idempotent.
  void stop();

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
  void quit() override { stop(); }

 private:
  void route();
  bool authorised(const httplib::Request& req) const;

  app::Bridge bridge_;
  const std::string token_;
  std::function<void()> onStop_;
  int port_ = 0;
  EventHub hub_;
  std::unique_ptr<httplib::Server> server_;
  int listenSocket_ = -1;  // set while binding
  std::atomic<bool> stopped_{false};
};

}  // namespace pelora::host::web
