// The first half of reading a story: the reader's own HTTP clients, Google
// News link resolution (a HEAD that is never followed), the page download
// with one plainer second attempt when the publisher refuses the first, and
// the classification of failures into a stable code and an English sentence.
// Stateless functions over injected clients and clock; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "net/get.h"
#include "net/http_client.h"

namespace pelora::reader {

inline constexpr Duration kPageExchangeLimit = std::chrono::seconds(22);
inline constexpr Duration kResolveLimit = std::chrono::seconds(10);
inline constexpr size_t kFirstAttemptMaxBody = net::kMaxBody;     // 6 MiB
inline constexpr size_t kSecondAttemptMaxBody = 8 * 1024 * 1024;  // 8,388,608 bytes

// 22 s for the whole exchange, 10 s for connecting with its TLS handshake,
// 15 s for the response headers, 16 idle connections, at most 10 redirects.
net::ClientConfig readerClientConfig();
// 10 s for the whole exchange; redirects are never followed.
net::ClientConfig resolutionClientConfig();

// The process-wide page client (proxies and extra CA bundle as the feed
// client), and the process-wide link-resolution client.
net::HttpClient& readerClient();
net::HttpClient& resolutionClient();

// The clients and clock one reader works with.
struct Network {
  net::HttpClient& pages;
  net::HttpClient& resolution;
  const Clock& clock;
};

// The publisher's address behind a Google News link: the Location of a HEAD
// answer (whatever its status) when it is a web address. Links on the
// user-content host, and every failure, give nullopt.
std::optional<std::string> resolveGoogleNews(const Context& ctx, const Network& net, const std::string& link);

// Downloads a page: the feed GET (6 MiB cap) with `referer`; on a status of
// 401, 403, 405, 406 or 429 one more GET with only a User-Agent and an Accept
// header (8 MiB cap). When that fails too, the first error is returned.
Result<net::Body> fetchPage(const Context& ctx, const Network& net, const std::string& address,
                            const std::string& referer);

// "blocked", "gone", "rateLimited", "httpError" or "unreachable".
std::string errCode(const Error& error);
// The English sentence shown for the same failure.
std::string friendlyError(const Error& error);

}  // namespace pelora::reader
