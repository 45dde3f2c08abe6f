// SOCKS 5 greeting and request reading, and the answers' bytes.
#include "socks.h"

#include <arpa/inet.h>

#include "core/text.h"

namespace pelora::newswire::socks {

namespace {

constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kNoAuth = 0x00;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kConnect = 0x01;

// Going through uint8_t turns bytes above 0x7F into 128..255 rather than negative chars, which the
// method count, name length and port depend on.
uint8_t byteAt(std::string_view bytes, size_t i) {
  return static_cast<uint8_t>(bytes[i]);
}

// A fault is complete and knows how many bytes it consumed, so the caller can answer at once;
// target stays empty.
Request fault(size_t size, Reply verdict) {
  Request r;
  r.progress = Progress::complete;
  r.size = size;
  r.verdict = verdict;
  return r;
}

// A name a resolver could look up: letters, digits, '-', '_' and dots, and
// not only dots.
bool isHostName(std::string_view name) {
  // `label` turns true at the first non-dot character, so "..." fails and "example.com" passes.
  // ':', '/', space and NUL all fail the character test.
  bool label = false;
  for (char c : name) {
    if (c == '.') continue;
    if (!text::isAsciiAlpha(c) && !text::isAsciiDigit(c) && c != '-' && c != '_') return false;
    label = true;
  }
  return label;
}

}  // namespace

const char* nameOf(AddressType type) {
  switch (type) {
    case AddressType::ipv4: return "ipv4";
    case AddressType::domain: return "domain";
    case AddressType::ipv6: return "ipv6";
  }
  return "unknown";
}

Greeting readGreeting(std::string_view bytes) {
  Greeting g;
  if (bytes.empty()) return g;
  // The version is judged as soon as one byte is there, so a SOCKS 4, HTTP or TLS client is turned
  // away without waiting for more bytes.
  if (byteAt(bytes, 0) != kVersion) {
    g.progress = Progress::malformed;
    return g;
  }
  if (bytes.size() < 2) return g;
  size_t methods = byteAt(bytes, 1);
  // All announced methods must have arrived: {5, 2, 0} still lacks one method.
  if (bytes.size() < 2 + methods) return g;
  g.progress = Progress::complete;
  g.size = 2 + methods;
  // Bytes past `size` belong to the request and are left for the caller.
  g.offersNoAuth = bytes.substr(2, methods).find(static_cast<char>(kNoAuth)) != std::string_view::npos;
  return g;
}

std::string methodChoice(bool noAuth) {
  return {static_cast<char>(kVersion), static_cast<char>(noAuth ? kNoAuth : kNoAcceptableMethod)};
}

Request readRequest(std::string_view bytes) {
  // Version, command and reserved byte are judged in that order before the address type, and each
  // fault consumes 4 bytes.
  if (bytes.size() < 4) return {};
  if (byteAt(bytes, 0) != kVersion) return fault(4, Reply::generalFailure);
  if (byteAt(bytes, 1) != kConnect) return fault(4, Reply::commandNotSupported);  // BIND, UDP ASSOCIATE, …
  if (byteAt(bytes, 2) != 0) return fault(4, Reply::generalFailure);

  Request r;
  size_t addressAt = 4, addressSize = 0;
  switch (byteAt(bytes, 3)) {
    case static_cast<uint8_t>(AddressType::ipv4): addressSize = 4; break;
    case static_cast<uint8_t>(AddressType::ipv6): addressSize = 16; break;
    case static_cast<uint8_t>(AddressType::domain):
      if (bytes.size() < 5) return {};
      addressAt = 5;
      addressSize = byteAt(bytes, 4);
      // A zero-length name faults after 5 bytes, before any port is read.
      if (addressSize == 0) return fault(5, Reply::generalFailure);
      break;
    default: return fault(4, Reply::addressTypeNotSupported);
  }
  r.target.type = static_cast<AddressType>(byteAt(bytes, 3));
  // For example "news.google.com" (15 bytes) needs 5 + 15 + 2 = 22 bytes. IPv4 needs 4 + 4 + 2 =
  // 10 and IPv6 needs 4 + 16 + 2 = 22.
  size_t size = addressAt + addressSize + 2;
  if (bytes.size() < size) return {};
  std::string_view address = bytes.substr(addressAt, addressSize);
  // The port is big-endian: 0x01 0xBB gives 443.
  r.target.port = static_cast<uint16_t>(byteAt(bytes, size - 2) << 8 | byteAt(bytes, size - 1));
  if (r.target.port == 0) return fault(size, Reply::generalFailure);
  if (r.target.type == AddressType::domain) {
    if (!isHostName(address)) return fault(size, Reply::hostUnreachable);
    r.target.host = std::string(address);
  } else {
    // INET6_ADDRSTRLEN is large enough for the text form of either family.
    char textForm[INET6_ADDRSTRLEN] = {};
    int family = r.target.type == AddressType::ipv4 ? AF_INET : AF_INET6;
    inet_ntop(family, address.data(), textForm, sizeof textForm);
    r.target.host = textForm;
  }
  r.progress = Progress::complete;
  r.size = size;
  return r;
}

std::string replyBytes(Reply code) {
  // Ten bytes: version, code, a zero reserved byte and address type IPv4, then four zero address
  // bytes and two zero port bytes.
  std::string bytes = {static_cast<char>(kVersion), static_cast<char>(code), 0, static_cast<char>(AddressType::ipv4)};
  bytes.append(6, '\0');  // 0.0.0.0, port 0
  return bytes;
}

}  // namespace pelora::newswire::socks
