// HttpClient over libcurl: one multi handle driven by one thread runs every
// transfer (connection reuse within the configured pool limits, HTTP/2,
// cancellation through the Context at once). Proxies come from the standard
// environment variables (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, ALL_PROXY, either
// case); an extra CA bundle from SSL_CERT_FILE or CURL_CA_BUNDLE. No cookies.
// Safe for concurrent use.
#pragma once

#include <memory>

#include "net/http_client.h"

namespace pelora::net {

std::shared_ptr<HttpClient> makeCurlClient(const ClientConfig& config);

// The process-wide client of feeds, pictures and translation requests.
HttpClient& httpClient();

}  // namespace pelora::net
