// Test support for exchanges over loopback: a cpp-httplib server on a free
// port, a listener that accepts and never answers, a port that refuses
// connections, and scoped environment variables. Header-only; included by
// tests. Each helper is safe to use from the test's threads.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelora::testing {

// A socket bound to 127.0.0.1 on a free port; closed on destruction. Until
// listen() is called, connecting to it is refused.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  void listen() { ::listen(fd_, 64); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Accepts connections, reads nothing and never answers.
class SilentServer {
 public:
  SilentServer() {
    socket_.listen();
    thread_ = std::thread([this] {
      for (;;) {
        int connection = ::accept(socket_.fd(), nullptr, nullptr);
        if (connection < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        connections_.push_back(connection);
        arrived_.notify_all();
      }
    });
  }
  ~SilentServer() {
    ::shutdown(socket_.fd(), SHUT_RDWR);  // wakes accept()
    thread_.join();
    for (int connection : connections_) ::close(connection);
  }
  std::string base() const { return socket_.base(); }

  // Waits until `count` connections have arrived.
  void waitForConnections(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    arrived_.wait(lock, [&] { return connections_.size() >= count; });
  }

 private:
  LoopbackSocket socket_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<int> connections_;
};

// A cpp-httplib server on 127.0.0.1; add handlers with server(), then start().
class LoopbackServer {
 public:
  // `server` may be an httplib::SSLServer, whose addresses use `scheme` "https".
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                          std::string scheme = "http")
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  }
  ~LoopbackServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& server() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket listens from here on; connections wait in its backlog.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// Sets (or with nullopt unsets) an environment variable until destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace pelora::testing
