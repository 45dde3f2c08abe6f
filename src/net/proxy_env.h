// Proxy settings from the standard environment variables (HTTP_PROXY,
// HTTPS_PROXY, ALL_PROXY, NO_PROXY, each also in lower case, which wins when
// both are set) and the choice of proxy for one address. Pure values; safe
// from any thread once read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pelora::net {

struct ProxyEnv {
  std::string http;     // for http:// addresses
  std::string https;    // for https:// addresses
  std::string all;      // for either, when the scheme has none of its own
  std::string noProxy;  // hosts reached directly, in curl's list syntax

  // Reads the variables through `lookup` (getenv by default); an empty value
  // counts as unset.
  static ProxyEnv read(const std::function<const char*(const char*)>& lookup = nullptr);
};

// The proxy for `url` by its scheme (compared without regard to case), or
// empty for a direct connection. NO_PROXY is left to the transport.
std::string proxyFor(const ProxyEnv& env, std::string_view url);

}  // namespace pelora::net
