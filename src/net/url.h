// Address rules shared by the reader and the picture cache: whether a text is
// a web address at all, and the Referer a download of an address sends. Pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::net {

// True when `text` begins with exactly "http://" or "https://" (a scheme in
// capitals is not a web address here).
bool hasPrefixHTTP(std::string_view text);

// "https://" and what follows the first "://" up to the first "/" after it
// (the whole rest when there is none, or when the rest begins with "/");
// empty (no Referer) when the address has no "://".
std::string refererForURL(std::string_view address);

}  // namespace pelora::net
