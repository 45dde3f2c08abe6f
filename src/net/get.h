// The GET routine every feed, picture and page download goes through: the
// program's request headers, HTTP status errors, gzip undone by us, and a
// 6 MiB cap on the body. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "net/http_client.h"

namespace pelora::net {

inline constexpr size_t kMaxBody = 6 * 1024 * 1024;  // 6,291,456 bytes

// The browser identification every request of the program sends.
extern const char* const kUserAgent;

struct Body {
  std::string bytes;
  std::string mediaType;  // Content-Type up to its first ";", as sent
};

// "http 404 from https://…": the status and the address that was asked for
// (not the one reached after redirects). The Error's httpStatus is set.
Error httpErr(int code, std::string_view url);

// Downloads `url` with `client`. `referer` empty means no Referer header.
Result<Body> get(const Context& ctx, HttpClient& client, const std::string& url, const std::string& referer);

// Sends `request` (its headers as given) and reads the answer's body: gzip
// undone when the answer says so, at most `maxBody` bytes kept (the rest left
// unread), a status outside 200-299 an httpErr naming request.url. What `get`
// and the translation requests share.
Result<Body> readBody(const Context& ctx, HttpClient& client, Request request, size_t maxBody);

// The Referer of a feed request: "https://" and the feed address's host, or
// empty when the address has no "://", no "/" after the host, or no host.
std::string feedReferer(std::string_view feedUrl);

}  // namespace pelora::net
