// The front of the simulated world: a forward proxy on 127.0.0.1 that takes
// plain requests in absolute form and CONNECT tunnels (TLS terminated with a
// certificate for the tunnel's host), applies the scenario's knobs and asks
// the world for each answer. One thread per connection; `stop` (safe from
// any thread) closes every connection and joins them.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "certs.h"
#include "core/mutex.h"
#include "scenario.h"
#include "wire.h"
#include "world.h"

namespace pelora::newswire {

class Proxy {
 public:
  Proxy(const Scenario& scenario, World& world, CertAuthority& ca);
  ~Proxy();

  // Binds 127.0.0.1:`port` (0 picks a free port) and starts accepting.
  Result<void> start(int port);
  int port() const { return port_; }
  // Closes the listener and every open connection, then joins their threads.
  void stop() EXCLUDES(mu_);
  // Requests served so far (tests and logs).
  long served() const { return served_.load(); }

 private:
  void acceptLoop();
  void reapFinished() EXCLUDES(mu_);
  void serveConnection(int fd);
  void serveTunnel(int fd, const std::string& authority, std::string early);
  // Serves requests on `stream` until the connection ends; false when it was
  // closed on purpose (failure knobs).
  bool serveRequests(Stream& stream, RequestReader& reader, const std::string& scheme, const std::string& tunnelHost,
                     std::optional<RequestHead> first);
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
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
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
