/*
 * Access checks for the browser host: random hex tokens and their constant-time comparison, a
 * per-port cookie name, Host and Origin checks against the loopback names, Cookie header parsing,
 * a JSON media-type test, and the shared page policy.
 */
#include "host/web/access.h"

#include <array>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/text.h"
#include "host/runtime.h"

namespace pelora::host::web {

std::string newToken() {
  std::array<unsigned char, 16> bits{};
  // A token from a failed random source could be guessed, so the process stops rather than hand
  // one out.
  if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) {
    // Without a working random source the host must not run unprotected.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each byte becomes two digits, high half first: 0xA3 gives "a3", so 16 bytes give 32
  // characters.
  for (unsigned char b : bits) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool sameToken(std::string_view given, std::string_view token) {
  // The lengths are checked first because CRYPTO_memcmp compares a fixed count; only the content
  // comparison takes constant time.
  if (token.empty() || given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string sessionCookie(int port) {
  return "pelora_session_" + std::to_string(port);
}

bool allowedHost(std::string_view hostHeader, int port) {
  const std::string portText = std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    // Equal length plus prefix, colon and suffix means an exact match: for port 8080,
    // "localhost:8080" is 9 + 1 + 4 = 14 characters and passes, while "localhost:18080" fails the
    // length.
    if (hostHeader.size() == name.size() + 1 + portText.size() && hostHeader.starts_with(name) &&
        hostHeader[name.size()] == ':' && hostHeader.ends_with(portText)) {
      return true;
    }
  }
  return false;
}

std::string cookieValue(std::string_view cookieHeader, std::string_view name) {
  while (!cookieHeader.empty()) {
    const size_t end = cookieHeader.find(';');
    std::string_view pair = text::trimAscii(cookieHeader.substr(0, end));
    // Pairs without "=" are skipped; names are compared case-sensitively after trimming, and the
    // first match wins.
    cookieHeader = end == std::string_view::npos ? std::string_view() : cookieHeader.substr(end + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trimAscii(pair.substr(0, eq)) == name) return std::string(text::trimAscii(pair.substr(eq + 1)));
  }
  return {};
}

bool fromOwnOrigin(std::string_view secFetchSite, std::string_view origin, int port) {
  // A present Sec-Fetch-Site other than "same-origin" refuses the request even when its Origin is
  // right.
  if (!secFetchSite.empty() && secFetchSite != "same-origin") return false;
  if (origin.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  return origin.starts_with(kScheme) && allowedHost(origin.substr(kScheme.size()), port);
}

bool isJsonContentType(std::string_view contentType) {
  // Parameters are cut at the first ";": "Application/JSON; charset=utf-8" passes.
  const std::string_view type = text::trimAscii(contentType.substr(0, contentType.find(';')));
  return text::equalsIgnoreAsciiCase(type, "application/json");
}

std::string contentSecurityPolicy(std::string_view runtimeHash) {
  return host::contentSecurityPolicy(runtimeHash);
}

}  // namespace pelora::host::web
