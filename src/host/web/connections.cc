#include "host/web/connections.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelora::host::web {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;

// Milliseconds for poll(), rounded up so that a wait never ends early.
int pollMillis(Duration d) {
  if (d <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<int64_t>(ms, 60 * 60 * 1000));
}

// Waits up to `timeout` for `events` on `fd`.
bool waitFor(int fd, short events, Duration timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, pollMillis(timeout));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// True once `bytes` hold a whole header (the blank line after it).
bool headerComplete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// A short answer written without waiting (a fresh socket's buffer takes it
// whole), then the connection ends.
void refuse(Socket socket, int status, std::string_view reason) {
  const std::string body = std::string(reason) + "\n";
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n" + (status == 503 ? "Retry-After: 1\r\n" : "") + "\r\n" + body;
  [[maybe_unused]] ssize_t sent = ::send(socket.fd(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(socket.fd(), SHUT_WR);
}

// One request's view of a connection: the bytes already gathered first, then
// the socket, every wait bounded by the I/O timeout and reads by the body's
// deadline.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string gathered, Duration ioTimeout, SteadyClock::time_point readDeadline)
      : fd_(fd), gathered_(std::move(gathered)), ioTimeout_(ioTimeout), readDeadline_(readDeadline) {}

  bool is_readable() const override { return at_ < gathered_.size() || waitFor(fd_, POLLIN, readWait()); }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, ioTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (at_ < gathered_.size()) {
      const size_t n = std::min(size, gathered_.size() - at_);
      std::memcpy(ptr, gathered_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!waitFor(fd_, POLLIN, readWait())) return -1;
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

  // Bytes gathered but not read (the start of a pipelined request).
  std::string unread() && { return gathered_.substr(at_); }

 private:
  Duration readWait() const { return std::min<Duration>(ioTimeout_, readDeadline_ - SteadyClock::now()); }
  template <class Lookup>
  void address(Lookup lookup, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    char text[INET_ADDRSTRLEN] = {};
    if (lookup(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(addr.sin_port);
    }
  }

  const int fd_;
  std::string gathered_;
  size_t at_ = 0;
  const Duration ioTimeout_;
  const SteadyClock::time_point readDeadline_;
};

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// A connection gathering its header, with the time its header is due.
struct Connections::Gathering {
  Pending conn;
  SteadyClock::time_point due;
};

Connections::Connections(ConnectionLimits limits, ServeRequest serveRequest, ThreadStarter startThread)
    : limits_(limits),
      serveRequest_(std::move(serveRequest)),
      wakeup_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      tasks_(16, std::move(startThread)) {}

Connections::~Connections() {
  stop();
}

Result<int> Connections::bind(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid() || !wakeup_.valid()) return fail(std::string("cannot open a socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The system's longest backlog: a page (or a script) opens many
  // connections at once.
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd(), SOMAXCONN) != 0) {
    return fail(std::string("cannot bind 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(std::string("cannot read the bound port: ") + std::strerror(errno));
  }
  listener_ = std::move(s);
  return ntohs(addr.sin_port);
}

void Connections::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeup_.fd(), &one, sizeof one);
}

void Connections::stop() {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake();
}

void Connections::acceptAll(std::vector<Gathering>& gathering) {
  for (;;) {
    Socket s(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!s.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: the connection that has waited longest makes room.
      if ((errno == EMFILE || errno == ENFILE) && !gathering.empty()) {
        gathering.erase(gathering.begin());
        continue;
      }
      return;  // EAGAIN: nothing more to take now
    }
    if (gathering.size() >= limits_.maxGathering) gathering.erase(gathering.begin());
    gathering.push_back({Pending{std::move(s), {}}, SteadyClock::now() + limits_.headerTimeout});
  }
}

void Connections::serve() {
  // Kept in the order they began to wait, so the first is due first.
  std::vector<Gathering> gathering;
  std::vector<pollfd> polled;
  for (;;) {
    std::vector<Pending> back;
    {
      MutexLock lock(mu_);
      if (stopping_) break;
      back.swap(givenBack_);
    }
    for (Pending& conn : back) {
      if (headerComplete(conn.bytes)) {
        dispatch(std::move(conn));
      } else {
        gathering.push_back({std::move(conn), SteadyClock::now() + limits_.headerTimeout});
      }
    }

    polled.assign({{listener_.fd(), POLLIN, 0}, {wakeup_.fd(), POLLIN, 0}});
    for (const Gathering& g : gathering) polled.push_back({g.conn.socket.fd(), POLLIN, 0});
    const int timeout = gathering.empty() ? -1 : pollMillis(gathering.front().due - SteadyClock::now());
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;

    if (polled[1].revents != 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeup_.fd(), &count, sizeof count);
    }
    // Read what arrived; a header that is whole goes to be served.
    std::vector<Gathering> still;
    still.reserve(gathering.size());
    const auto now = SteadyClock::now();
    for (size_t i = 0; i < gathering.size(); ++i) {
      Gathering& g = gathering[i];
      if (polled[i + 2].revents != 0) {
        char chunk[kReadChunk];
        const ssize_t n = ::recv(g.conn.socket.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) continue;  // gone
        if (n > 0) g.conn.bytes.append(chunk, static_cast<size_t>(n));
        if (headerComplete(g.conn.bytes)) {
          dispatch(std::move(g.conn));
          continue;
        }
        if (g.conn.bytes.size() > kMaxHeader) {
          refuse(std::move(g.conn.socket), 431, "Request Header Fields Too Large");
          continue;
        }
      }
      if (now >= g.due) {
        // Too slow: a connection that has begun a request hears why.
        if (!g.conn.bytes.empty()) refuse(std::move(g.conn.socket), 408, "Request Timeout");
        continue;
      }
      still.push_back(std::move(g));
    }
    gathering.swap(still);
    if (polled[0].revents != 0) acceptAll(gathering);
  }

  // Stopping: nothing new is taken; what is being served runs to its end.
  gathering.clear();
  listener_ = Socket();
  std::deque<Pending> queued;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    queued.swap(queued_);
    idle_.wait(mu_, [this]() REQUIRES(mu_) { return serving_ == 0; });
    givenBack_.clear();
  }
  tasks_.wait();
}

void Connections::dispatch(Pending conn) {
  bool start = false;
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    if (serving_ < limits_.maxServing) {
      ++serving_;
      start = true;
    } else if (queued_.size() < limits_.maxQueued) {
      queued_.push_back(std::move(conn));
      return;
    }
  }
  if (!start) return refuse(std::move(conn.socket), 503, "Service Unavailable");
  // Held apart from the task, so that a task refused its thread leaves the
  // connection here to be answered.
  auto held = std::make_shared<Pending>(std::move(conn));
  if (tasks_.spawn([this, held] { work(std::move(*held)); })) return;
  {
    MutexLock lock(mu_);
    if (--serving_ == 0) idle_.notifyAll();
  }
  refuse(std::move(held->socket), 503, "Service Unavailable");
}

void Connections::work(Pending conn) {
  for (;;) {
    bool closeAfter;
    {
      MutexLock lock(mu_);
      closeAfter = stopping_;
    }
    ConnectionStream stream(conn.socket.fd(), std::move(conn.bytes), limits_.ioTimeout,
                            SteadyClock::now() + limits_.bodyTimeout);
    const bool again = serveRequest_(stream, closeAfter) && !closeAfter;
    conn.bytes = std::move(stream).unread();
    if (again) {
      giveBack(std::move(conn));
    } else {
      conn = Pending{};  // closes the connection
    }
    MutexLock lock(mu_);
    if (stopping_ || queued_.empty()) {
      if (--serving_ == 0) idle_.notifyAll();
      return;
    }
    conn = std::move(queued_.front());
    queued_.pop_front();
  }
}

void Connections::giveBack(Pending conn) {
  {
    MutexLock lock(mu_);
    if (stopping_) return;  // the connection closes here
    givenBack_.push_back(std::move(conn));
  }
  wake();
}

}  // namespace pelora::host::web
