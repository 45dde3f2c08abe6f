/*
 * Reads the proxy variables from the environment and picks a proxy address for a URL by its
 * scheme.
 */
#include "net/proxy_env.h"

#include <cstdlib>

#include "core/text.h"

namespace pelora::net {

namespace {

// The lower-case variable wins over the upper-case one; empty means unset.
std::string variable(const std::function<const char*(const char*)>& lookup, const char* lower, const char* upper) {
  // A set but empty http_proxy is skipped, so HTTP_PROXY is used instead.
  for (const char* name : {lower, upper}) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

ProxyEnv ProxyEnv::read(const std::function<const char*(const char*)>& lookup) {
  // A null lookup reads the process environment through std::getenv.
  auto get = lookup ? lookup : [](const char* name) -> const char* { return std::getenv(name); };
  ProxyEnv env;
  env.http = variable(get, "http_proxy", "HTTP_PROXY");
  env.https = variable(get, "https_proxy", "HTTPS_PROXY");
  env.all = variable(get, "all_proxy", "ALL_PROXY");
  env.noProxy = variable(get, "no_proxy", "NO_PROXY");
  return env;
}

std::string proxyFor(const ProxyEnv& env, std::string_view url) {
  size_t colon = url.find("://");
  std::string scheme = colon == std::string_view::npos ? "" : text::asciiLowerCopy(url.substr(0, colon));
  if (scheme == "http" && !env.http.empty()) return env.http;
  if (scheme == "https" && !env.https.empty()) return env.https;
  return env.all;
}

}  // namespace pelora::net
