// The browser host's access rules: a random token per run that every request
// must carry (cookie or header), compared in constant time, and a Host header
// that names the loopback address and port (no DNS rebinding). Pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::host::web {

inline constexpr char kTokenCookie[] = "pelora_token";
inline constexpr char kTokenHeader[] = "X-Pelora-Token";

// 128 random bits as 32 lower-case hexadecimal digits.
std::string newToken();

// True when `given` equals `token`; the time taken does not depend on where
// they differ. An empty token never matches.
bool sameToken(std::string_view given, std::string_view token);

// True for "127.0.0.1:PORT" and "localhost:PORT" exactly.
bool allowedHost(std::string_view hostHeader, int port);

// The value of cookie `name` in a Cookie header, or empty.
std::string cookieValue(std::string_view cookieHeader, std::string_view name);

}  // namespace pelora::host::web
