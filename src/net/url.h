// URL query text: components escaped the way HTML forms send them (space as
// "+", everything but unreserved characters percent-encoded) and whole
// queries with their keys in alphabetical order. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelora::net {

// Escapes text as a URL query component (space as "+").
std::string queryEscape(std::string_view text);

// "key=value" pairs joined by "&", escaped, sorted by key (pairs with equal
// keys keep their order).
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace pelora::net
