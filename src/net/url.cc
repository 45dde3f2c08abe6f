#include "net/url.h"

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

}  // namespace pelora::net
