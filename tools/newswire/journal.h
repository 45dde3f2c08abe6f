// What the world saw, one JSON line per event, for tests that must know how
// each request reached it: every SOCKS CONNECT (the target as the client sent
// it, and the answer) and every request served (and through which door).
// Safe for concurrent use; each line is flushed as it is written.
#pragma once

#include <concepts>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "core/error.h"
#include "core/mutex.h"

namespace pelora::newswire {

struct SocksConnect {
  std::string addressType;  // "domain", "ipv4" or "ipv6"
  std::string host;         // as sent: a host name or an address
  int port = 0;
  int reply = 0;  // the reply code sent back (0: the tunnel is up)
};

struct ServedRequest {
  // "socks" (a SOCKS tunnel), "connect" (an HTTP CONNECT tunnel) or "plain"
  // (an absolute-form request to the HTTP proxy).
  std::string via;
  std::string method;
  std::string url;
};

template <class V, class R>
requires std::same_as<std::remove_const_t<R>, SocksConnect>
void describe(V& v, R& c) {
  v.field("addressType", c.addressType);
  v.field("host", c.host);
  v.field("port", c.port);
  v.field("reply", c.reply);
}

template <class V, class R>
requires std::same_as<std::remove_const_t<R>, ServedRequest>
void describe(V& v, R& r) {
  v.field("via", r.via);
  v.field("method", r.method);
  v.field("url", r.url);
}

class Journal {
 public:
  // Creates (or empties) the file at `path`.
  static Result<std::unique_ptr<Journal>> open(const std::string& path);

  // {"event":"socks","addressType":…,"host":…,"port":…,"reply":…}
  void record(const SocksConnect& connect) EXCLUDES(mu_);
  // {"event":"request","via":…,"method":…,"url":…}
  void record(const ServedRequest& request) EXCLUDES(mu_);

 private:
  struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  explicit Journal(FILE* file) : file_(file) {}
  void writeLine(const std::string& event, std::string object) EXCLUDES(mu_);

  Mutex mu_;
  std::unique_ptr<FILE, FileClose> file_ GUARDED_BY(mu_);
};

}  // namespace pelora::newswire
