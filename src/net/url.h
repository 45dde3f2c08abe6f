// Rules about web addresses that several components share: whether a text is
// a web address at all, the Referer a download of an address sends, and URL
// query text (components escaped the way HTML forms send them, whole queries
// with their keys in order). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelora::net {

// True when `text` begins with exactly "http://" or "https://" (a scheme in
// capitals is not a web address here).
bool hasPrefixHTTP(std::string_view text);

// "https://" and what follows the first "://" up to the first "/" after it
// (the whole rest when there is none, or when the rest begins with "/");
// empty (no Referer) when the address has no "://".
std::string refererForURL(std::string_view address);

// Escapes text as a URL query component (space as "+", everything but
// unreserved characters percent-encoded).
std::string queryEscape(std::string_view text);

// "key=value" pairs joined by "&", escaped, sorted by key (pairs with equal
// keys keep their order).
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace pelora::net
