// Rules about web addresses that several components share. Pure functions;
// safe from any thread.
#pragma once

#include <string_view>

namespace pelora::net {

// True when `target` begins with exactly "http://" or "https://" (the scheme
// compared case-sensitively, as the program's address checks do).
inline bool hasPrefixHTTP(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

}  // namespace pelora::net
