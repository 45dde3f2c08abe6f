// Socket and TLS streams, request-head parsing, reply heads, gzip and query
// decoding.
#include "wire.h"

#include <cerrno>

#include <sys/socket.h>

#include "core/text.h"

namespace pelora::newswire {

using namespace pelora::text;

// Linear scan; an absent header and one with an empty value both give an empty string, and the
// callers here treat them alike.
std::string findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreAsciiCase(key, name)) return value;
  }
  return {};
}

long SocketStream::readSome(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf, size, 0);
    // A recv interrupted by a signal is retried; any other failure becomes -1, and an orderly
    // close from the peer 0.
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

bool SocketStream::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; send may take only part of the
    // bytes, so the loop drops what went out and sends the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send is taken as failure so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

TlsStream::~TlsStream() {
  // The TLS goodbye is sent only on a regular close; SSL_free runs either way, and the socket
  // descriptor is not closed here.
  if (!abandoned_) SSL_shutdown(ssl_);
  SSL_free(ssl_);
}

long TlsStream::readSome(char* buf, size_t size) {
  // SSL_read takes an int length, so a single read is capped at 1 GiB.
  int n = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(size, 1 << 30)));
  if (n > 0) return n;
  int err = SSL_get_error(ssl_, n);
  // Only a TLS close from the peer counts as end of stream; every other error, want-read and
  // want-write included, reads as -1.
  return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool TlsStream::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t written = 0;
    // SSL_write_ex reports how much went out, and the loop resends the remainder until every byte
    // is written.
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Returns false on end of stream or error, leaving buffer_ as it was.
bool RequestReader::fill() {
  char chunk[16384];
  long n = stream_.readSome(chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<RequestHead> RequestReader::next() {
  constexpr size_t kMaxHead = 64 * 1024;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // The size check runs before each read, so a head that never ends stops the reader once more
    // than 64 KiB are buffered, at most one 16 KiB chunk beyond that.
    if (buffer_.size() > kMaxHead || !fill()) return std::nullopt;
  }
  std::string_view head(buffer_.data(), end);
  RequestHead request;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // The request line splits at its first and last spaces: "GET / HTTP/1.1" gives method "GET",
  // target "/" and version "HTTP/1.1". With a single space both finds agree and the head is
  // refused.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  request.version = std::string(line.substr(sp2 + 1));
  if (!startsWith(request.version, "HTTP/1.")) return std::nullopt;
  // head ends before the blank line, so the last field has no CRLF and find's npos ends the loop;
  // any field line without a colon refuses the whole request.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view field = head.substr(0, eol);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace_back(std::string(trimAscii(field.substr(0, colon))),
                                 std::string(trimAscii(field.substr(colon + 1))));
  }
  // Erased only after every field has been copied out, since head and line view buffer_.
  buffer_.erase(0, end + 4);
  // Request bodies are read and dropped; chunked uploads are not spoken here.
  if (!findHeader(request.headers, "Transfer-Encoding").empty()) return std::nullopt;
  std::string length = findHeader(request.headers, "Content-Length");
  if (!length.empty()) {
    // A non-numeric value parses as 0, which skips nothing; bodies above 16 MiB are refused rather
    // than buffered.
    size_t want = std::strtoull(length.c_str(), nullptr, 10);
    if (want > (size_t(16) << 20)) return std::nullopt;
    while (buffer_.size() < want) {
      if (!fill()) return std::nullopt;
    }
    // Body bytes are discarded; bytes past the body stay buffered for the next head.
    buffer_.erase(0, want);
  }
  return request;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Unlisted codes still get a phrase, so the status line stays well formed.
    default: return "Status";
  }
}

std::string replyHead(int status, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  // Names and values are written exactly as given, in list order.
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

std::string formDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    // Keys are compared after decoding, so "a%62=1" matches key "ab"; the first matching pair
    // wins.
    if (formDecode(pair.substr(0, eq)) == key) {
      // A bare key such as "flag" in "flag&x=1" is present with an empty value, unlike an absent
      // key.
      return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace pelora::newswire
