// The SOCKS 5 door: the handshake read within a time limit, the target
// judged (host names only: the world has no addresses; a host the scenario
// refuses is refused), then the tunnel served like a CONNECT tunnel.
#include <poll.h>
#include <sys/socket.h>

#include "core/text.h"
#include "proxy.h"
#include "socks.h"

namespace pelora::newswire {

namespace {

// A client that has not finished its handshake by then is let go.
constexpr std::chrono::seconds kHandshakeLimit{10};

bool sendBytes(int fd, const std::string& bytes) {
  SocketStream stream(fd);
  return stream.writeAll(bytes);
}

}  // namespace

bool Proxy::readHandshake(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return false;
    if (ready == 0) continue;
    char chunk[512];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

void Proxy::serveSocks(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
  std::string buffer;
  socks::Greeting greeting;
  while ((greeting = socks::readGreeting(buffer)).progress == socks::Progress::incomplete) {
    if (!readHandshake(fd, buffer, deadline)) return;
  }
  if (greeting.progress == socks::Progress::malformed) return;
  buffer.erase(0, greeting.size);
  if (!sendBytes(fd, socks::methodChoice(greeting.offersNoAuth)) || !greeting.offersNoAuth) return;

  socks::Request request;
  while ((request = socks::readRequest(buffer)).progress == socks::Progress::incomplete) {
    if (!readHandshake(fd, buffer, deadline)) return;
  }
  buffer.erase(0, request.size);
  if (request.verdict != socks::Reply::succeeded) {
    sendBytes(fd, socks::replyBytes(request.verdict));
    return;
  }
  const socks::Target& target = request.target;
  socks::Reply reply = socks::Reply::succeeded;
  if (target.type != socks::AddressType::domain) {
    reply = socks::Reply::notAllowed;
  } else if (scenario_.refusesHost(text::asciiLowerCopy(target.host))) {
    reply = socks::Reply::refused;
  }
  if (reply != socks::Reply::succeeded) served_++;  // as a refused CONNECT counts
  if (journal_ != nullptr) {
    journal_->record(SocksConnect{socks::nameOf(target.type), target.host, target.port, static_cast<int>(reply)});
  }
  if (!sendBytes(fd, socks::replyBytes(reply)) || reply != socks::Reply::succeeded) return;
  serveTunnel(fd, target.host + ":" + std::to_string(target.port), std::move(buffer), "socks");
}

}  // namespace pelora::newswire
