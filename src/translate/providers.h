// The four translation requests and the GET they share. Each sends one
// request through the given HttpClient and turns the answer into a
// translated text or an error (any error means the provider failed). No
// state; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "net/http_client.h"

namespace pelora::translate {

// Where the providers live; tests point them at loopback.
struct Endpoints {
  std::string google = "https://translate.googleapis.com/translate_a/single";  // gtx, public API host
  std::string googleWeb = "https://translate.google.com/translate_a/single";   // gtx, web site host
  std::string googleAlt = "https://clients5.google.com/translate_a/t";         // dict-chrome-ex
  std::string myMemory = "https://api.mymemory.translated.net/get";            // MyMemory
  std::string webReferer = "https://translate.google.com/";                    // Referer of gtx requests
};

// Largest answer read; the rest is left unread.
inline constexpr size_t kMaxAnswer = 1024 * 1024;
// MyMemory is sent at most this many bytes of a text (cut at a character boundary).
inline constexpr size_t kMyMemoryMax = 450;

// GET `url` with the browser identification and `extra` headers (names put in
// canonical capitalisation, each replacing an earlier value of its name);
// gzip undone, at most kMaxAnswer bytes. Transport errors come back as they
// are; a status outside 200-299 is an httpErr naming `url`.
Result<std::string> httpGet(const Context& ctx, net::HttpClient& client, const std::string& url,
                            const net::Headers& extra);

// The gtx request at `endpoint`: the first element's sentence entries joined.
Result<std::string> gtxCall(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                            const std::string& endpoint, std::string_view text, std::string_view target);
Result<std::string> gtxTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                 std::string_view text, std::string_view target);
Result<std::string> gtxWebTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                    std::string_view text, std::string_view target);
// The browser-extension endpoint: an array of texts, the first one trimmed.
Result<std::string> gtxAltTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                    std::string_view text, std::string_view target);
// MyMemory: the first kMyMemoryMax bytes of the text; "responseStatus" may be
// a number or a text of digits.
Result<std::string> myMemoryTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                      std::string_view text, std::string_view target);

// The request addresses, query keys in alphabetical order.
std::string gtxAddress(const std::string& endpoint, std::string_view text, std::string_view target);
std::string gtxAltAddress(const std::string& endpoint, std::string_view text, std::string_view target);
std::string myMemoryAddress(const std::string& endpoint, std::string_view text, std::string_view target);

// The answers' decoding, apart from the request.
Result<std::string> decodeGtx(std::string_view body);
Result<std::string> decodeGtxAlt(std::string_view body, std::string_view input);
Result<std::string> decodeMyMemory(std::string_view body, std::string_view sent, const std::string& address);

}  // namespace pelora::translate
