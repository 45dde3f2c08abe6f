// The front of the simulated world: a forward proxy on 127.0.0.1 that takes
// plain requests in absolute form and CONNECT tunnels (TLS terminated with a
// certificate for the tunnel's host), and optionally a SOCKS 5 door whose
// tunnels lead to the same place; applies the scenario's knobs and asks the
// world for each answer. One thread per connection; `stop` (safe from any
// thread) closes every connection and joins them.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "certs.h"
#include "core/mutex.h"
#include "journal.h"
#include "scenario.h"
#include "wire.h"
#include "world.h"

namespace pelora::newswire {

class Proxy {
 public:
  // `journal` (optional) hears of every SOCKS connect and request served; it
  // must outlive the proxy.
  Proxy(const Scenario& scenario, World& world, CertAuthority& ca, Journal* journal = nullptr);
  ~Proxy();

  // Binds 127.0.0.1:`port` (0 picks a free port) and, when `socksPort` is
  // given, a SOCKS 5 door on 127.0.0.1:`*socksPort`, and starts accepting.
  Result<void> start(int port, std::optional<int> socksPort = std::nullopt);
  int port() const { return port_; }
  int socksPort() const { return socksPort_; }  // 0 without a SOCKS door
  // Closes the listener and every open connection, then joins their threads.
  void stop() EXCLUDES(mu_);
  // Requests served so far (tests and logs).
  long served() const { return served_.load(); }

 private:
  void acceptLoop();
  void reapFinished() EXCLUDES(mu_);
  void serveConnection(int fd);
  // The SOCKS handshake, then the tunnel (proxy_socks.cc).
  void serveSocks(int fd);
  // Reads more handshake bytes into `buffer`; false at the end of the stream,
  // on stop or once `deadline` passed.
  bool readHandshake(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);
  // `via` names the door for the journal ("connect" or "socks").
  void serveTunnel(int fd, const std::string& authority, std::string early, const char* via);
  // Serves requests on `stream` until the connection ends; false when it was
  // closed on purpose (failure knobs).
  bool serveRequests(Stream& stream, RequestReader& reader, const std::string& scheme, const std::string& tunnelHost,
                     std::optional<RequestHead> first, const char* via);
  bool respond(Stream& stream, const WireRequest& request);
  // Waits `d` or until stop; true when stopped.
  bool pause(std::chrono::milliseconds d);
  // Waits until the peer closes or stop.
  void hangOn(int fd);
  int rateCount(const std::string& host) EXCLUDES(mu_);
  std::chrono::milliseconds latencyOf(const Knobs& knobs) EXCLUDES(mu_);

  const Scenario& scenario_;
  World& world_;
  CertAuthority& ca_;
  Journal* journal_;
  int listenFd_ = -1;
  int socksFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  int socksPort_ = 0;
  std::atomic<long> served_{0};
  std::thread acceptor_;
  Mutex mu_;
  std::set<int> open_ GUARDED_BY(mu_);
  uint64_t nextThread_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::thread> threads_ GUARDED_BY(mu_);  // connection threads by number
  std::vector<uint64_t> finished_ GUARDED_BY(mu_);           // done, to be joined
  std::map<std::string, int> requestsByHost_ GUARDED_BY(mu_);
  std::mt19937_64 random_ GUARDED_BY(mu_){20240305};
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace pelora::newswire
