// The proxy front: accepting on both doors, CONNECT tunnels with TLS, request
// loops with keep-alive, and the scenario's knobs applied to each answer.
#include "proxy.h"

#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/text.h"
#include "newsroom.h"
#include "render.h"
#include "testing/gzip.h"

namespace pelora::newswire {

using namespace pelora::text;
namespace {

// Host (lower case) of "host:port", "[v6]:port" or "host".
std::string hostOfAuthority(std::string_view authority) {
  // Serves the simulated world through an HTTP proxy on loopback, with an optional second
  // listening door whose clients go to serveSocks. start opens the sockets and a stop pipe, then
  // acceptLoop gives each accepted client its own thread, tracked in threads_ and open_ under mu_
  // and joined by reapFinished or by stop. A connection runs through serveConnection, or a tunnel,
  // into serveRequests, which reads one request at a time and hands it to respond. There the
  // scenario's knobs for the host and target decide failures, delay, rate limiting, redirects,
  // status and body changes around World's answer. None of these loops reads the stop pipe, so
  // after stop writes its byte every poll on the pipe stays ready.
  if (startsWith(authority, "[")) {
    // For "[::1]:443" close is 4 and the inner "::1" is kept; with no closing bracket everything
    // after the opening one is kept.
    size_t close = authority.find(']');
    return asciiLowerCopy(authority.substr(1, close == std::string_view::npos ? authority.size() - 1 : close - 1));
  }
  // Cutting at the last colon turns "Example.COM:443" into "example.com". A bare "host" with no
  // colon is kept whole, because rfind gives npos.
  return asciiLowerCopy(authority.substr(0, authority.rfind(':')));
}

// The target without the redirect-chain marker, and the hop it names.
std::pair<std::string, int> stripHop(const std::string& target) {
  // For example, "/a?x=1&nwhop=2&y=3" yields {"/a?x=1&y=3", 2}, and "/a?nwhop=1" yields {"/a", 1}
  // with the question mark dropped; with no query the hop is 0.
  size_t q = target.find('?');
  if (q == std::string::npos) return {target, 0};
  std::string path = target.substr(0, q), kept;
  int hop = 0;
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (startsWith(pair, "nwhop=")) {
      // atoi gives 0 for a non-numeric value, and a later nwhop pair overrides an earlier one.
      hop = std::atoi(std::string(pair.substr(6)).c_str());
    } else {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {kept.empty() ? path : path + "?" + kept, hop};
}

// Takes every story out of one of the world's feeds (RSS and RDF items,
// Atom entries), leaving a valid feed that lists nothing.
void removeStories(std::string& body) {
  for (auto [open, close] : {std::pair{"<item", "</item>"}, std::pair{"<entry>", "</entry>"}}) {
    // After an erase the search resumes at the same offset, because the text that followed has
    // moved into place there.
    for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at)) {
      const char next = at + 5 < body.size() ? body[at + 5] : '\0';
      // Only "<item" needs this check, because it is a prefix of other tag names; its sixth
      // character must end the name.
      if (std::string_view(open) == "<item" && next != '>' && next != ' ') {  // not <items…>
        at += 5;
        continue;
      }
      const size_t end = body.find(close, at);
      // An unclosed element stops the search for that tag kind, leaving it and everything after it
      // in place.
      if (end == std::string::npos) break;
      body.erase(at, end + std::string_view(close).size() - at);
    }
  }
}

// Pads a document up to `size` bytes: inside an XML or HTML comment before
// the document's last closing tag, so what precedes it stays readable.
void padBody(std::string& body, size_t size, std::string_view contentType) {
  if (body.size() >= size) return;
  bool markup = contentType.find("xml") != std::string_view::npos || contentType.find("html") != std::string_view::npos;
  if (!markup) {
    // Bodies that are not markup are padded with NUL bytes.
    body.append(size - body.size(), '\0');
    return;
  }
  size_t at = body.rfind("</");
  if (at == std::string::npos) at = body.size();
  // The comment's markers take 7 bytes around its spaces, so the body ends at exactly size. For
  // example, a 100-byte body padded to 150 gets 43 spaces plus the markers, 50 bytes in all. With
  // fewer than 7 bytes missing, the bare marker pair makes the body slightly longer than size.
  size_t fillSize = size - body.size();
  std::string padding = "<!--";
  padding.append(fillSize > 7 ? fillSize - 7 : 0, ' ');
  padding += "-->";
  body.insert(at, padding);
}

// A listening socket on 127.0.0.1:`port` (0: any free port).
Result<int> listenOnLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket failed: ") + std::strerror(errno));
  int one = 1;
  // SO_REUSEADDR lets a restarted proxy bind the same port while old connections are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 512) != 0) {
    // errno is copied before close, which may overwrite it.
    std::string why = std::strerror(errno);
    close(fd);
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // When port 0 was asked for, this reads back the port the kernel chose.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

Proxy::Proxy(const Scenario& scenario, World& world, CertAuthority& ca, Journal* journal)
    : scenario_(scenario), world_(world), ca_(ca), journal_(journal) {}

Proxy::~Proxy() {
  stop();
}

// Opens the proxy door, then the optional SOCKS door, then the stop pipe, and starts the acceptor
// only once all three exist. On any failure the descriptors opened so far are closed and listenFd_
// goes back to -1, so a later stop does nothing.
Result<void> Proxy::start(int port, std::optional<int> socksPort) {
  // TLS writes go through write(2), which raises SIGPIPE when a client has
  // already hung up; a peer leaving must never end the world.
  signal(SIGPIPE, SIG_IGN);
  auto proxyFd = listenOnLoopback(port);
  if (!proxyFd) return fail(proxyFd.error());
  listenFd_ = *proxyFd;
  port_ = portOf(listenFd_);
  // -1 stands for no SOCKS door and stays a successful result when socksPort is absent.
  Result<int> socksFd = -1;
  if (socksPort) socksFd = listenOnLoopback(*socksPort);
  if (!socksFd || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    if (socksFd && *socksFd >= 0) close(*socksFd);
    return fail(socksFd ? Error{"pipe failed"} : socksFd.error());
  }
  socksFd_ = *socksFd;
  if (socksFd_ >= 0) socksPort_ = portOf(socksFd_);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return {};
}

void Proxy::stop() {
  {
    MutexLock lock(mu_);
    // Returns early on a second call, or when start never got a listening socket, so the
    // destructor can always call it.
    if (stopping_ || listenFd_ < 0) return;
    stopping_ = true;
  }
  (void)!write(stopPipe_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::map<uint64_t, std::thread> threads;
  {
    MutexLock lock(mu_);
    // Shutting the client sockets down breaks workers out of blocked reads and writes; open_ holds
    // only descriptors their worker has not yet closed.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    // Threads are swapped out and joined after the lock is released, because each worker takes mu_
    // as it finishes and joining under the lock would deadlock.
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, thread] : threads) thread.join();
  close(listenFd_);
  if (socksFd_ >= 0) close(socksFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

void Proxy::reapFinished() {
  std::vector<std::thread> done;
  {
    MutexLock lock(mu_);
    // Threads are moved out under the lock and joined outside it, as in stop; a worker pushes its
    // id as its last step, so each join waits only for that thread to exit.
    for (uint64_t id : finished_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
    finished_.clear();
  }
  for (std::thread& thread : done) thread.join();
}

void Proxy::acceptLoop() {
  for (;;) {
    // A negative descriptor (no SOCKS door) is skipped by poll.
    pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {socksFd_, POLLIN, 0}};
    // The one-second timeout lets finished threads be reaped even when no client connects.
    int ready = poll(fds, 3, 1000);
    reapFinished();
    if (ready < 0 && errno != EINTR) return;
    // Any activity on the stop pipe ends the loop, even with clients still waiting to be accepted.
    if (fds[0].revents != 0) return;
    if (ready <= 0) continue;
    for (int door = 1; door < 3; ++door) {
      if ((fds[door].revents & POLLIN) == 0) continue;
      int fd = accept4(fds[door].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      bool socks = fds[door].fd == socksFd_;
      MutexLock lock(mu_);
      // This is checked under the same lock stop takes to swap threads_, so no thread is created
      // after stop has collected the ones it will join.
      if (stopping_) {
        close(fd);
        return;
      }
      open_.insert(fd);
      uint64_t id = nextThread_++;
      threads_.emplace(id, std::thread([this, fd, id, socks] {
                         if (socks) {
                           serveSocks(fd);
                         } else {
                           serveConnection(fd);
                         }
                         // The descriptor leaves open_ and is closed under mu_, so stop cannot
                         // shut down a descriptor number the kernel has already reused.
                         MutexLock done(mu_);
                         open_.erase(fd);
                         close(fd);
                         finished_.push_back(id);
                       }));
    }
  }
}

// Returns true when stop is signalled during the wait and false once the full duration has passed;
// a zero or negative duration returns false at once. An early wakeup or EINTR just recomputes the
// time left and polls again.
bool Proxy::pause(std::chrono::milliseconds d) {
  auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd stopFd{stopPipe_[0], POLLIN, 0};
    if (poll(&stopFd, 1, static_cast<int>(left.count())) > 0) return true;
  }
}

void Proxy::hangOn(int fd) {
  for (;;) {
    // POLLRDHUP reports that the client closed its side. The socket is never read, so data the
    // client sends does not end the hang.
    pollfd fds[2] = {{fd, POLLRDHUP, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
    return;  // the peer went away, or the world is stopping
  }
}

int Proxy::rateCount(const std::string& host) {
  MutexLock lock(mu_);
  // Counts every request to the host since start, across all connections and never reset,
  // including this one; with rateLimit 3, the fourth request and every later one are limited.
  return ++requestsByHost_[host];
}

std::chrono::milliseconds Proxy::latencyOf(const Knobs& knobs) {
  // A fixed latency skips the shared random engine and its lock.
  if (knobs.latencyMax <= knobs.latencyMin) return knobs.latencyMin;
  MutexLock lock(mu_);
  // Both bounds are inclusive, and the lock is needed because all worker threads share random_.
  std::uniform_int_distribution<int64_t> pick(knobs.latencyMin.count(), knobs.latencyMax.count());
  return std::chrono::milliseconds(pick(random_));
}

void Proxy::serveConnection(int fd) {
  SocketStream stream(fd);
  RequestReader reader(stream);
  std::optional<RequestHead> head = reader.next();
  if (!head) return;
  // A first request other than CONNECT means the client is using the proxy directly, so that
  // request opens a plain HTTP loop with no tunnel host.
  if (head->method != "CONNECT") {
    serveRequests(stream, reader, "http", "", std::move(head), "plain");
    return;
  }
  std::string host = hostOfAuthority(head->target);
  if (scenario_.refusesHost(host)) {
    // Refused hosts still count as served.
    served_++;
    stream.writeAll("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (!stream.writeAll("HTTP/1.1 200 Connection Established\r\n\r\n")) return;
  // Bytes the reader has already buffered past the CONNECT head are passed along, so the tunnel
  // can detect a client that spoke too early.
  serveTunnel(fd, head->target, reader.buffered(), "connect");
}

void Proxy::serveTunnel(int fd, const std::string& authority, std::string early, const char* via) {
  std::string host = hostOfAuthority(authority);
  if (!early.empty()) return;  // a client that talks before the tunnel is up is not served
  unsigned char first = 0;
  // Peeking leaves the byte in the socket for the HTTP reader or for SSL_accept. 0x16 is the TLS
  // handshake record type, so any other first byte is taken as plain HTTP, and a closed or failed
  // read ends the tunnel.
  if (recv(fd, &first, 1, MSG_PEEK) != 1) return;
  if (first != 0x16) {
    // Plain HTTP through the tunnel.
    SocketStream stream(fd);
    RequestReader reader(stream);
    serveRequests(stream, reader, "http", host, std::nullopt, via);
    return;
  }
  // The certificate context is chosen for the host named in the CONNECT request.
  auto ctx = ca_.serverContext(host);
  if (!ctx) return;
  SSL* ssl = SSL_new(*ctx);
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  TlsStream stream(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    stream.abandon();
    return;
  }
  RequestReader reader(stream);
  serveRequests(stream, reader, "https", host, std::nullopt, via);
}

bool Proxy::serveRequests(Stream& stream, RequestReader& reader, const std::string& scheme,
                          const std::string& tunnelHost, std::optional<RequestHead> first, const char* via) {
  for (;;) {
    // The head passed in is used once, then requests come from the reader; running out of heads is
    // a normal end and returns true.
    std::optional<RequestHead> head = first ? std::move(first) : reader.next();
    first.reset();
    if (!head) return true;
    WireRequest request;
    request.method = head->method;
    request.scheme = scheme;
    request.headers = std::move(head->headers);
    std::string_view target = head->target;
    if (size_t colon = target.find("://"); colon != std::string_view::npos && !startsWith(target, "/")) {
      request.scheme = asciiLowerCopy(target.substr(0, colon));
      std::string_view rest = target.substr(colon + 3);
      size_t slash = rest.find('/');
      request.host = hostOfAuthority(rest.substr(0, slash));
      request.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    } else {
      // Inside a tunnel the CONNECT authority takes precedence over any Host header.
      request.host = tunnelHost.empty() ? hostOfAuthority(request.header("Host")) : tunnelHost;
      request.target = std::string(target.empty() ? "/" : target);
    }
    // A nested CONNECT, or a request with no host, ends the connection with false.
    if (request.method == "CONNECT" || request.host.empty()) return false;
    if (journal_ != nullptr) journal_->record(ServedRequest{via, request.method, request.url()});
    if (!respond(stream, request)) return false;
    // The connection is kept alive by default; the loop stops after this reply when the request
    // asks for Connection: close or is HTTP/1.0.
    if (equalsIgnoreAsciiCase(request.header("Connection"), "close") || head->version == "HTTP/1.0") return true;
  }
}

bool Proxy::respond(Stream& stream, const WireRequest& original) {
  served_++;
  // The redirect marker is removed before the knobs are looked up and before the world sees the
  // request, so every hop of a chain gets the same knobs and the same final answer.
  auto [target, hop] = stripHop(original.target);
  WireRequest request = original;
  request.target = target;
  Knobs knobs = scenario_.knobsFor(request.host, request.target);
  // Refuse closes the connection without writing anything.
  if (knobs.failure == Failure::refuse) return false;
  if (knobs.failure == Failure::reset) {
    // A linger of zero seconds makes the close send a reset instead of a normal shutdown.
    linger hard{1, 0};
    setsockopt(stream.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    stream.abandon();
    return false;
  }
  // The request is counted before the delay, so a limited request still waits out its latency
  // before it gets 429.
  bool limited = knobs.rateLimit > 0 && rateCount(request.host) > knobs.rateLimit;
  // A stop signalled during the delay drops the request.
  if (pause(latencyOf(knobs))) return false;
  if (knobs.failure == Failure::hang) {
    hangOn(stream.fd());
    stream.abandon();
    return false;
  }

  Reply reply;
  if (limited) {
    reply.status = 429;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = renderSimplePage("Too Many Requests", "Slow down.");
    reply.headers.emplace_back("Retry-After", "30");
  } else if (hop < knobs.redirects) {
    reply.status = 302;
    reply.contentType = "text/html; charset=utf-8";
    std::string next = request.target + (request.target.find('?') == std::string::npos ? "?" : "&") +
                       "nwhop=" + std::to_string(hop + 1);
    reply.headers.emplace_back("Location", request.scheme + "://" + request.host + next);
    reply.body = renderSimplePage("Found", "Moved.");
  } else {
    reply = world_.answer(request);
    // The override applies only when it differs from the world's status. A non-2xx status also
    // replaces the body with an error page and drops any Location header, so the world's content
    // never appears under an error status.
    if (knobs.status != 0 && knobs.status != reply.status) {
      reply.status = knobs.status;
      if (knobs.status < 200 || knobs.status > 299) {
        reply.contentType = "text/html; charset=utf-8";
        reply.body = renderSimplePage(std::to_string(knobs.status) + " " + reasonPhrase(knobs.status),
                                      "The server could not answer this request.");
        std::erase_if(reply.headers, [](const auto& h) { return h.first == "Location"; });
      }
    }
    // These changes apply only to world answers, in this order: stories removed, then padding,
    // then truncation, so truncation cuts into any padding. For example, 1000 bytes at
    // truncatePercent 40 become 400, and truncateBytes 300 then leaves 300.
    if (knobs.empty) removeStories(reply.body);
    if (knobs.hugeBytes > 0) padBody(reply.body, knobs.hugeBytes, reply.contentType);
    if (knobs.truncatePercent > 0) reply.body.resize(reply.body.size() * size_t(knobs.truncatePercent) / 100);
    if (knobs.truncateBytes > 0 && reply.body.size() > knobs.truncateBytes) reply.body.resize(knobs.truncateBytes);
  }

  HeaderList headers;
  headers.emplace_back("Date", httpDate(Time::fromUnix(time(nullptr))));
  if (!reply.contentType.empty()) headers.emplace_back("Content-Type", reply.contentType);
  // Compression needs the knob, a non-empty body and "gzip" anywhere in the client's
  // Accept-Encoding.
  bool gzip = knobs.gzip && !reply.body.empty() &&
              asciiLowerCopy(request.header("Accept-Encoding")).find("gzip") != std::string::npos;
  std::string body = gzip ? testing::gzip(reply.body) : std::move(reply.body);
  if (gzip) {
    headers.emplace_back("Content-Encoding", "gzip");
    headers.emplace_back("Vary", "Accept-Encoding");
  }
  // Content-Length is the length actually sent, after compression and truncation, so only the cut
  // failure announces more than arrives.
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  // Headers from the world's reply follow the proxy's own.
  for (auto& header : reply.headers) headers.push_back(std::move(header));
  bool closing = equalsIgnoreAsciiCase(request.header("Connection"), "close");
  headers.emplace_back("Connection", closing ? "close" : "keep-alive");
  std::string head = replyHead(reply.status, headers);
  // A HEAD reply sends only the head, which still carries the Content-Length the body would have
  // had.
  if (request.method == "HEAD") return stream.writeAll(head);
  if (knobs.failure == Failure::cut) {
    // The full length is announced, half of it arrives, then the line goes dead.
    stream.writeAll(head + body.substr(0, body.size() / 2));
    stream.abandon();
    return false;
  }
  return stream.writeAll(head + body);
}

}  // namespace pelora::newswire
