// The browser host's connections: one thread accepts them and gathers each
// request's header, so a client that sends slowly, or nothing, costs a socket
// and never a thread; a request whose header has arrived is served on a task
// of the component's own TaskGroup. At most `maxServing` requests are served
// at once, beyond that complete requests wait in a queue of `maxQueued`, and
// beyond that they are answered 503, as is a request for which no thread can
// be started. serve() runs on its caller's thread until stop(), which is safe
// from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "core/tasks.h"
#include "core/time.h"

namespace httplib {
class Stream;
}  // namespace httplib

namespace pelora::host::web {

struct ConnectionLimits {
  size_t maxServing = 64;  // requests served at once (one thread each)
  size_t maxQueued = 256;  // complete requests waiting for a thread
  // Connections gathering a header; one more closes the one that has waited
  // longest.
  size_t maxGathering = 512;
  // From the connection's opening (or its previous answer) to its header's
  // last byte; a keep-alive connection idle this long is closed too.
  Duration headerTimeout = std::chrono::seconds(5);
  Duration ioTimeout = std::chrono::seconds(5);     // each wait to read a body or to write
  Duration bodyTimeout = std::chrono::seconds(60);  // a request's body, from its header
};

// A socket descriptor, closed with its owner.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class Connections {
 public:
  // Serves one request read from `stream` (its header is already there);
  // `closeAfter` asks for the connection to close once answered. Answers
  // whether the connection may carry another request.
  using ServeRequest = std::function<bool(httplib::Stream& stream, bool closeAfter)>;

  Connections(ConnectionLimits limits, ServeRequest serveRequest, ThreadStarter startThread = startSystemThread);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections();

  // Listens on 127.0.0.1:port (0: any free port); answers the port.
  Result<int> bind(int port);
  // The listening socket, or -1 before bind().
  int listener() const { return listener_.fd(); }
  // Serves until stop(); returns once every request being served has ended.
  void serve() EXCLUDES(mu_);
  void stop() EXCLUDES(mu_);

  // The request bytes read so far, with the connection they came on.
  struct Pending {
    Socket socket;
    std::string bytes;
  };

 private:
  struct Gathering;
  void acceptAll(std::vector<Gathering>& gathering);
  // Hands a connection whose header is complete to a worker, the queue or a
  // 503.
  void dispatch(Pending conn) EXCLUDES(mu_);
  void work(Pending conn) EXCLUDES(mu_);
  // A connection that may carry another request goes back to the accepting
  // thread to gather its next header.
  void giveBack(Pending conn) EXCLUDES(mu_);
  void wake();

  const ConnectionLimits limits_;
  const ServeRequest serveRequest_;
  Socket listener_;
  Socket wakeup_;  // an eventfd: stop() and given-back connections rouse the poll
  Mutex mu_;
  CondVar idle_;  // `serving_` reached zero
  bool stopping_ GUARDED_BY(mu_) = false;
  size_t serving_ GUARDED_BY(mu_) = 0;          // workers at a request
  std::deque<Pending> queued_ GUARDED_BY(mu_);  // complete, waiting for a worker
  std::vector<Pending> givenBack_ GUARDED_BY(mu_);
  TaskGroup tasks_;  // last: its destructor waits before the rest goes
};

}  // namespace pelora::host::web
