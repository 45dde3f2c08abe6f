// The browser host's access rules: two random secrets per run, compared in
// constant time — the bridge token, which bridge calls must carry in a
// header, and the page-session secret, a cookie that opens only the page's
// files, pictures and event stream (browsers send a host's cookies to every
// port of it, so the cookie must never open the bridge); a Host header that
// names the loopback address and port (no DNS rebinding); calls and event
// streams only from the page's own origin; and the page's
// Content-Security-Policy. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::host::web {

inline constexpr char kTokenHeader[] = "X-Pelora-Token";

// The page-session cookie's name, "pelora_session_PORT": cookies ignore
// ports, so a name of its own keeps one run's cookie from being sent as
// another's.
std::string sessionCookie(int port);

// 128 random bits as 32 lower-case hexadecimal digits.
std::string newToken();

// True when `given` equals `token`; the time taken does not depend on where
// they differ. An empty token never matches.
bool sameToken(std::string_view given, std::string_view token);

// True for "127.0.0.1:PORT" and "localhost:PORT" exactly.
bool allowedHost(std::string_view hostHeader, int port);

// The value of cookie `name` in a Cookie header, or empty.
std::string cookieValue(std::string_view cookieHeader, std::string_view name);

// True when a request may come from the page itself: a `Sec-Fetch-Site`
// header, when present, says "same-origin", and an `Origin` header, when
// present, is this host's own origin (http://127.0.0.1:PORT or
// http://localhost:PORT). Scripts that send neither pass.
bool fromOwnOrigin(std::string_view secFetchSite, std::string_view origin, int port);

// True for a media type of exactly application/json (parameters allowed).
// Browsers send a JSON body cross-origin only after a CORS preflight, which
// this host never grants.
bool isJsonContentType(std::string_view contentType);

// The Content-Security-Policy of the page: scripts from the host's own files
// and the inline runtime whose SHA-256 is `runtimeHash` (Base64), no inline
// handlers, pictures from the host and data: addresses, connections to the
// host only, and no framing.
std::string contentSecurityPolicy(std::string_view runtimeHash);

}  // namespace pelora::host::web
