#include "host/desktop/single_instance.h"

#include <cerrno>
#include <cstring>

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pelora::host::desktop {

namespace {

constexpr char kShow[] = "show\n";
constexpr char kShown[] = "ok\n";

socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace: no file, and it
  // goes away with the process.
  const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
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

// Reads up to one line (at most 15 bytes), waiting at most `timeoutMs`.
std::string readLine(int fd, int timeoutMs) {
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  char c = 0;
  while (line.size() < 15) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// A second launch: asks the holder to show its window. True when it answered.
bool askToShow(const sockaddr_un& address, socklen_t length, bool& otherUser) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    if (!sameUser(fd)) {
      otherUser = true;
    } else {
      shown = writeAll(fd, kShow) && readLine(fd, 5000) == kShown;
    }
  }
  ::close(fd);
  return shown;
}

}  // namespace

std::string instanceSocketName(const std::string& name) {
  return name + "." + std::to_string(getuid());
}

SingleInstance SingleInstance::claim(const std::string& name) {
  sockaddr_un address;
  const socklen_t length = abstractAddress(instanceSocketName(name), address);
  // Two tries: a holder that ends between our bind and our connect leaves
  // the name free for the second bind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SingleInstance(Role::alone, -1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
      return SingleInstance(Role::first, fd);
    }
    ::close(fd);
    bool otherUser = false;
    if (askToShow(address, length, otherUser)) return SingleInstance(Role::second, -1);
    if (otherUser) break;
  }
  return SingleInstance(Role::alone, -1);
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_), fd_(other.fd_), source_(other.source_), show_(other.show_) {
  other.fd_ = -1;
  other.source_ = 0;
  other.show_ = nullptr;
}

SingleInstance::~SingleInstance() {
  if (source_ != 0) g_source_remove(source_);
  delete show_;
  if (fd_ >= 0) ::close(fd_);
}

void SingleInstance::listen(std::function<void()> show) {
  if (fd_ < 0 || source_ != 0) return;
  show_ = new std::function<void()>(std::move(show));
  source_ = g_unix_fd_add(
      fd_, G_IO_IN,
      +[](gint listener, GIOCondition, gpointer data) -> gboolean {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return G_SOURCE_CONTINUE;
        // A later launch writes its request at once; a silent peer is cut
        // off after a short wait.
        if (sameUser(fd) && readLine(fd, 1000) == kShow) {
          (*static_cast<std::function<void()>*>(data))();
          writeAll(fd, kShown);
        }
        ::close(fd);
        return G_SOURCE_CONTINUE;
      },
      show_);
}

}  // namespace pelora::host::desktop
