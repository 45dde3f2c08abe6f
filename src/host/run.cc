#include "host/run.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/log.h"

namespace pelora::host {

namespace {

// What the waiting thread reads from its wake-up pipe besides signal numbers.
constexpr char kHostEnded = 0;

// The wake-up pipe of the thread waiting for signals, made once and kept
// for the life of the process, so a handler still running on some thread
// never writes to a descriptor that was closed or reused.
// Lock-free atomics: a handler may read them on any thread.
std::atomic<int> wakeWriteFd{-1};
std::atomic<int> wakeReadFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

bool makeWakePipe() {
  if (wakeReadFd >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeReadFd = fds[0];
  wakeWriteFd = fds[1];
  return true;
}

// A library may start threads of its own before main() (WebKit's JavaScript
// engine does) whose masks nobody blocked; a signal that lands on one of
// them is handed to the waiting thread through the pipe. Only write(2) here:
// it is safe in a signal handler, and so is the errno it may change, which
// is put back.
void forwardToWaiter(int signo) {
  const int saved = errno;
  const char byte = char(signo);
  if (const int fd = wakeWriteFd.load(); fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

void drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

// Waits for SIGINT or SIGTERM (through `signals`, a signalfd, or a byte from
// a handler) and then quits `app`, or for the host's end. Nothing here sends
// a signal to this thread: WebKit's JavaScript engine claims SIGUSR1 for its
// own threads, and a signal aimed at a thread that is ending races its exit.
void waitForSignals(int signals, app::App& app) {
  for (;;) {
    pollfd watched[2] = {{signals, POLLIN, 0}, {wakeReadFd, POLLIN, 0}};
    if (::poll(watched, signals >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bool quit = false;
    if (signals >= 0 && (watched[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      quit = ::read(signals, &info, sizeof info) == ssize_t(sizeof info);
    }
    if ((watched[1].revents & POLLIN) != 0) {
      char byte = kHostEnded;
      while (::read(wakeReadFd, &byte, 1) == 1) {
        if (byte == kHostEnded) return;
        quit = true;
      }
    }
    // Quitting cancels the work in flight first, so calls still waiting on
    // the network answer at once and the host can finish its connections.
    if (quit) app.Quit();
  }
}

}  // namespace

int runHost(app::Host& host, app::App& app, std::string_view what, const std::function<void()>& ready) {
  // SIGINT and SIGTERM stay blocked on this thread and every thread started
  // from it, and are read by one waiting thread; SIGPIPE is ignored.
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &previous);
  signal(SIGPIPE, SIG_IGN);
  if (!makeWakePipe()) {
    logf("{}: cannot make the pipe that hands signals over", what);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  drain(wakeReadFd);
  const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
  struct sigaction forward {};
  forward.sa_handler = forwardToWaiter;
  forward.sa_flags = SA_RESTART;
  sigemptyset(&forward.sa_mask);
  struct sigaction previousInt {
  }, previousTerm{};
  sigaction(SIGINT, &forward, &previousInt);
  sigaction(SIGTERM, &forward, &previousTerm);
  auto restore = [&] {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    if (signals >= 0) ::close(signals);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  };

  if (auto opened = host.open(); !opened) {
    logf("{}: {}", what, opened.error().message);
    restore();
    return 1;
  }
  std::thread signalWaiter([signals, &app] { waitForSignals(signals, app); });

  app.Start(host);
  host.centre();
  if (ready) ready();
  host.run();

  app.Shutdown();
  const char ended = kHostEnded;
  while (::write(wakeWriteFd, &ended, 1) < 0 && errno == EINTR) {
  }
  signalWaiter.join();
  restore();
  return 0;
}

}  // namespace pelora::host
