// HTTP/1.1 on the wire for the simulated world: the request and reply
// records the content functions see, byte streams over a socket or a TLS
// session, reading request heads and writing replies. A stream belongs to
// the one thread that serves its connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace pelora::newswire {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header with this name, compared without regard to case.
std::string findHeader(const HeaderList& headers, std::string_view name);

struct WireRequest {
  std::string method;  // "GET", "HEAD", …
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case, without the port
  std::string target;  // path and query, "/" at least
  HeaderList headers;

  std::string header(std::string_view name) const { return findHeader(headers, name); }
  std::string url() const { return scheme + "://" + host + target; }
};

struct Reply {
  int status = 200;
  std::string contentType;
  HeaderList headers;  // further headers (Location, Retry-After, …)
  std::string body;
};

// A byte stream over one connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes read into `buf`; 0 at the end of the stream, -1 on an error.
  virtual long readSome(char* buf, size_t size) = 0;
  virtual bool writeAll(std::string_view bytes) = 0;
  virtual int fd() const = 0;
  // The connection is being torn down abruptly: send no goodbye.
  virtual void abandon() {}
};

class SocketStream : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  long readSome(char* buf, size_t size) override;
  bool writeAll(std::string_view bytes) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};

// A server-side TLS session over a socket whose handshake has completed.
class TlsStream : public Stream {
 public:
  TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~TlsStream() override;
  long readSome(char* buf, size_t size) override;
  bool writeAll(std::string_view bytes) override;
  int fd() const override { return fd_; }
  void abandon() override { abandoned_ = true; }

 private:
  SSL* ssl_;
  int fd_;
  bool abandoned_ = false;
};

// The request line and headers of one request.
struct RequestHead {
  std::string method;
  std::string target;  // as sent: absolute form, origin form or host:port
  std::string version;
  HeaderList headers;
};

// Reads request heads (and skips request bodies) from a stream, keeping
// bytes read ahead for the next request.
class RequestReader {
 public:
  explicit RequestReader(Stream& stream) : stream_(stream) {}
  // The next head; nullopt at the end of the stream or on a malformed head.
  std::optional<RequestHead> next();
  // Bytes already read past the last head (for handing over to TLS).
  const std::string& buffered() const { return buffer_; }

 private:
  bool fill();
  Stream& stream_;
  std::string buffer_;
};

const char* reasonPhrase(int status);

// The status line and headers of a reply, headers as given.
std::string replyHead(int status, const HeaderList& headers);

// Percent-decoding of a query component ("+" is a space).
std::string formDecode(std::string_view text);
// The value of `key` in a query string ("a=1&b=2"), decoded; nullopt when absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

}  // namespace pelora::newswire
