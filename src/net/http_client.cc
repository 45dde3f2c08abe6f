/*
 * Implements the case-insensitive header lookup and the feed client's limits.
 */
#include "net/http_client.h"

#include "core/text.h"

namespace pelora::net {

// The first match wins; a missing header reads as empty.
std::string Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equalsIgnoreAsciiCase(key, name)) return value;
  }
  return "";
}

// Every field keeps ClientConfig's defaults.
ClientConfig feedClientConfig() {
  return ClientConfig{};
}

}  // namespace pelora::net
