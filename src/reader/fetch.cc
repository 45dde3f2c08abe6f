/*
 * Fetches a story page for the reader. readerClient and resolutionClient build two process-wide
 * HTTP clients from the two configs. resolveGoogleNews asks a Google News link for its publisher
 * with one HEAD request and no redirects. fetchPage downloads the page, trying once more with
 * plainer headers when the first status looks like a refusal. errCode and friendlyError then turn
 * a failure's HTTP status into a short code and a sentence; 0 means no HTTP answer came back.
 */
#include "reader/fetch.h"

#include "net/curl_client.h"
#include "net/url.h"
#include "news/gnews.h"

namespace pelora::reader {

namespace {

// Only these statuses earn a second GET. A transport failure carries status 0, so a broken
// connection or a timeout is tried only once.
bool wantsSecondAttempt(int status) {
  return status == 401 || status == 403 || status == 405 || status == 406 || status == 429;
}

}  // namespace

net::ClientConfig readerClientConfig() {
  net::ClientConfig config;
  // The Duration limit is converted to milliseconds, so 22 s becomes 22000 ms.
  config.overall = std::chrono::duration_cast<std::chrono::milliseconds>(kPageExchangeLimit);
  config.tlsHandshake = std::chrono::seconds(10);
  config.responseHeader = std::chrono::seconds(15);
  config.maxIdle = 16;
  config.followRedirects = true;
  config.maxRedirects = 10;
  return config;
}

net::ClientConfig resolutionClientConfig() {
  net::ClientConfig config;
  config.overall = std::chrono::duration_cast<std::chrono::milliseconds>(kResolveLimit);
  config.followRedirects = false;
  return config;
}

net::HttpClient& readerClient() {
  // This function-local static is built on the first call and initialised once, even under
  // concurrent first calls. The client then lives until the process exits, and every caller shares
  // it.
  static const std::shared_ptr<net::HttpClient> client = net::makeCurlClient(readerClientConfig());
  return *client;
}

net::HttpClient& resolutionClient() {
  static const std::shared_ptr<net::HttpClient> client = net::makeCurlClient(resolutionClientConfig());
  return *client;
}

std::optional<std::string> resolveGoogleNews(const Context& ctx, const Network& net, const std::string& link) {
  // This is a substring search, so the host and slash may appear anywhere in the link, even in its
  // query string, which the loopback test relies on.
  const std::string host = std::string(news::kGoogleNewsHost) + "/";
  if (link.find(host) == std::string::npos) return std::nullopt;
  net::Request request;
  request.method = "HEAD";
  request.url = link;
  request.headers = {{"User-Agent", net::kUserAgent}};
  // The HEAD gets its own 10 s deadline from the injected clock, in addition to any deadline ctx
  // already has.
  const Context limited = net.clock.withTimeout(ctx, kResolveLimit);
  auto answer = net.resolution.send(limited, request);
  if (!answer) return std::nullopt;
  // The Location header is read whatever the status, so a 302, a 301 or even a 200 with a Location
  // all count.
  std::string location = answer->header("Location");
  // A relative Location such as "/relative/story" gives nullopt, as the tests expect.
  if (location.empty() || !net::hasPrefixHTTP(location)) return std::nullopt;
  return location;
}

Result<net::Body> fetchPage(const Context& ctx, const Network& net, const std::string& address,
                            const std::string& referer) {
  // The lambda scopes the first attempt's 22 s deadline to that attempt alone.
  Result<net::Body> first = [&] {
    const Context limited = net.clock.withTimeout(ctx, kPageExchangeLimit);
    return net::get(limited, net.pages, address, referer);
  }();
  // A success, or a status outside the list, returns after one request; 404 and 500 each end here,
  // and so does a transport failure.
  if (first || !wantsSecondAttempt(first.error().httpStatus)) return first;

  // The second attempt gets a fresh 22 s deadline, so one call can use up to 44 s of the clock.
  const Context limited = net.clock.withTimeout(ctx, kPageExchangeLimit);
  net::Request plain;
  plain.url = address;
  plain.headers = {
      {"User-Agent", net::kUserAgent},
      {"Accept", "text/html,application/xhtml+xml"},
      {"Accept-Encoding", "gzip"},  // the client's own, undone on arrival
  };
  // The cap is 8,388,608 bytes. A gzipped page that inflates to 9 MiB comes back cut to exactly
  // that size.
  auto second = net::readBody(limited, net.pages, std::move(plain), kSecondAttemptMaxBody);
  // When the second attempt also fails, the first error is kept, so classification follows the
  // first status: 403 then 500 gives "blocked".
  if (!second) return first;
  return second;
}

// 405 and 406 are retried by fetchPage yet still classify as "httpError" here.
std::string errCode(const Error& error) {
  switch (error.httpStatus) {
    case 0: return "unreachable";
    case 401:
    case 403: return "blocked";
    case 404: return "gone";
    case 429: return "rateLimited";
    default: return "httpError";
  }
}

// The cases mirror errCode one for one, so a status added to one function needs adding to the
// other.
std::string friendlyError(const Error& error) {
  switch (error.httpStatus) {
    case 0: return "The story could not be loaded. Check your connection, or open the original in your browser.";
    case 401:
    case 403: return "The publisher blocked the request. Open the original in your browser.";
    case 404: return "That story is no longer at this address.";
    case 429: return "The publisher is rate-limiting us. Try again shortly.";
    default: return "The publisher returned an error (HTTP " + std::to_string(error.httpStatus) + ").";
  }
}

}  // namespace pelora::reader
