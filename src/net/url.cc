/*
 * Shared web-address rules: a case-sensitive check for an http or https prefix, a Referer made of
 * what lies between the scheme and the path and always marked https, and query text that is
 * escaped byte by byte and joined in key order.
 */
#include "net/url.h"

#include <algorithm>

namespace pelora::net {

bool hasPrefixHTTP(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

std::string refererForURL(std::string_view address) {
  const size_t schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) return "";
  std::string_view rest = address.substr(schemeEnd + 3);
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos && slash > 0) rest = rest.substr(0, slash);
  return "https://" + std::string(rest);
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The unsigned cast keeps bytes from 0x80 up from indexing kHex negatively; ':' (0x3A) becomes
    // "%3A".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  // Sorts by the unescaped keys. {("b","1"),("a","x y")} gives "a=x+y&b=1".
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += queryEscape(key);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

}  // namespace pelora::net
