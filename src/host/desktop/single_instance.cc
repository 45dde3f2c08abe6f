#include "host/desktop/single_instance.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/paths.h"
#include "core/private_folder.h"

namespace pelora::host::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kShow[] = "show\n";
constexpr char kShown[] = "ok\n";
// False when `path` does not fit a socket address.
bool socketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Writes all of `text`; false on failure.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

// Reads up to one line (at most 15 bytes), waiting at most `timeout` in all.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  while (line.size() < 15) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// A later launch: asks the holder listening at `address` to show its window.
// True when it answered within `wait`.
bool askToShow(const sockaddr_un& address, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && sameUser(fd)) {
    shown = writeAll(fd, kShow) && readLine(fd, std::max(wait, 1ms)) == kShown;
  }
  ::close(fd);
  return shown;
}

}  // namespace

SingleInstance SingleInstance::claim(const std::string& folder, std::chrono::milliseconds answerWait) {
  auto dir = folder.empty() ? privateFolder() : makePrivateFolder(folder);
  if (!dir) return SingleInstance(Role::alone, dir.error().message);
  const std::string socketPath = joinPath(*dir, kInstanceSocketFile);
  sockaddr_un address;
  if (!socketAddress(socketPath, address))
    return SingleInstance(Role::alone, "the path " + socketPath + " is too long");
  const std::string lockPath = joinPath(*dir, kInstanceLockFile);
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return SingleInstance(Role::alone, "cannot open " + lockPath + ": " + std::strerror(errno));

  // The holder may end while we ask, or may not listen yet: until the wait
  // is over, take the lock when it comes free, or ask again.
  const auto deadline = Clock::now() + answerWait;
  for (;;) {
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
      SingleInstance first(Role::first, {});
      first.lockFd_ = lockFd;
      // A socket file left by a holder that was killed goes first.
      ::unlink(socketPath.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 8) == 0) {
        first.listenFd_ = fd;
      } else if (fd >= 0) {
        ::close(fd);
      }
      return first;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (askToShow(address, left)) {
      ::close(lockFd);
      return SingleInstance(Role::second, {});
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  ::close(lockFd);
  return SingleInstance(Role::unanswered,
                        "Pelora News already runs for this user but does not answer; a second one is not started "
                        "on the same data");
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_),
      problem_(std::move(other.problem_)),
      lockFd_(other.lockFd_),
      listenFd_(other.listenFd_),
      show_(std::move(other.show_)) {
  other.lockFd_ = -1;
  other.listenFd_ = -1;
}

SingleInstance::~SingleInstance() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  // The lock goes with its descriptor.
  if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::listen(std::function<void()> show, std::chrono::milliseconds requestWait) {
  if (listenFd_ < 0 || listener_.joinable()) return;
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) return;
  show_ = std::move(show);
  requestWait_ = requestWait;
  listener_ = std::thread([this] { serve(); });
}

void SingleInstance::stop() {
  if (listener_.joinable()) {
    const char wake = 1;
    while (::write(wakeFds_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
  }
  for (int& fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void SingleInstance::serve() {
  // Every connected launch is read at once, each with its own deadline, so
  // a peer that says nothing holds up no one but itself.
  struct Peer {
    int fd;
    Clock::time_point deadline;
    std::string line;
  };
  std::vector<Peer> peers;
  auto drop = [&](size_t i) {
    ::close(peers[i].fd);
    peers.erase(peers.begin() + std::ptrdiff_t(i));
  };
  for (;;) {
    std::vector<pollfd> watched{{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const Peer& peer : peers) {
      watched.push_back({peer.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
      timeout = timeout < 0 ? int(std::max<int64_t>(left, 0)) : std::min(timeout, int(std::max<int64_t>(left, 0)));
    }
    if (::poll(watched.data(), nfds_t(watched.size()), timeout) < 0 && errno != EINTR) break;
    if (watched[1].revents != 0) break;
    // Peers first: their slots in `watched` follow the order of `peers`.
    for (size_t i = peers.size(); i-- > 0;) {
      Peer& peer = peers[i];
      if (watched[2 + i].revents != 0) {
        char bytes[16];
        const ssize_t n = ::recv(peer.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          drop(i);
          continue;
        }
        peer.line.append(bytes, size_t(n));
        if (peer.line.find('\n') == std::string::npos && peer.line.size() < 15) continue;
        if (peer.line == kShow) {
          show_();
          writeAll(peer.fd, kShown);
        }
        drop(i);
      } else if (Clock::now() >= peer.deadline) {
        drop(i);  // a silent peer is cut off after a short wait
      }
    }
    if ((watched[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && sameUser(fd)) {
        peers.push_back(Peer{fd, Clock::now() + requestWait_, {}});
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  for (const Peer& peer : peers) ::close(peer.fd);
}

}  // namespace pelora::host::desktop
