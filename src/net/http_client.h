// The HTTP client seam. `HttpClient` is the interface every download goes
// through; the program uses the libcurl implementation (curl_client.h), tests
// a recording fake or a loopback server. Implementations are safe for
// concurrent use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace pelora::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
  std::string method = "GET";  // "GET" or "HEAD"
  std::string url;
  Headers headers;  // sent as given; the client adds no Accept-Encoding of its own
  // When set, called on the sending thread once the final response's status,
  // address and headers are known, before the first body byte reaches the
  // sink; returning false ends the exchange there (the response then holds
  // no body). Simple test clients may not call it; callers then learn the
  // headers from the returned response only.
  std::function<bool(const Response& head)> onHeaders;
};

struct Response {
  int status = 0;
  std::string url;  // the address finally reached, after redirects
  Headers headers;  // the final response's headers, names as received
  std::string body;

  // The first header with this name, compared without regard to case.
  std::string header(std::string_view name) const;
};

// Receives body bytes as they arrive, on the sending thread; returns false to
// stop reading (the response then ends without an error, holding what was
// delivered).
using BodySink = std::function<bool(std::string_view chunk)>;

// Limits of one client configuration.
struct ClientConfig {
  std::chrono::milliseconds overall{14000};      // per request, body included
  std::chrono::milliseconds tlsHandshake{8000};  // connect + TLS handshake
  std::chrono::milliseconds responseHeader{0};   // 0: no separate limit
  int maxIdle = 64;                              // idle connections in total
  int maxIdlePerHost = 8;
  std::chrono::seconds idleLifetime{90};
  bool followRedirects = true;
  int maxRedirects = 10;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request. With a sink, body bytes go to the sink and
  // Response::body stays empty. Transport failures (resolution, connection,
  // TLS, time limits, the context ending) are errors; any status is a response.
  virtual Result<Response> send(const Context& ctx, const Request& request, const BodySink& sink = nullptr) = 0;
};

// The feed client's configuration (pictures and translation share it).
ClientConfig feedClientConfig();

}  // namespace pelora::net
