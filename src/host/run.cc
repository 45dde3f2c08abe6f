#include "host/run.h"

#include <atomic>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "core/log.h"

namespace pelora::host {

namespace {

// The thread waiting for signals. A library may start threads of its own
// before main() (WebKit's JavaScript engine does) whose masks nobody
// blocked; a signal that lands on one of them is handed on to the waiter
// instead of ending the process.
std::atomic<pthread_t> signalWaiterThread{};
std::atomic<bool> signalWaiterRunning{false};

void forwardToWaiter(int signo) {
  if (signalWaiterRunning) pthread_kill(signalWaiterThread.load(), signo);
}

}  // namespace

int runHost(app::Host& host, app::App& app, std::string_view what, const std::function<void()>& ready) {
  // Signals are taken by one waiting thread, never by whichever thread they
  // hit; SIGUSR1 wakes that thread when the host ends by itself.
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  signal(SIGPIPE, SIG_IGN);

  if (auto opened = host.open(); !opened) {
    logf("{}: {}", what, opened.error().message);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 1;
  }
  std::thread signalWaiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    // Quitting cancels the work in flight first, so calls still waiting on
    // the network answer at once and the host can finish its connections.
    if (received != SIGUSR1) app.Quit();
  });
  signalWaiterThread = signalWaiter.native_handle();
  signalWaiterRunning = true;
  struct sigaction forward {};
  forward.sa_handler = forwardToWaiter;
  sigemptyset(&forward.sa_mask);
  struct sigaction previousInt {
  }, previousTerm{};
  sigaction(SIGINT, &forward, &previousInt);
  sigaction(SIGTERM, &forward, &previousTerm);

  app.Start(host);
  host.centre();
  if (ready) ready();
  host.run();

  app.Shutdown();
  signalWaiterRunning = false;
  pthread_kill(signalWaiter.native_handle(), SIGUSR1);
  signalWaiter.join();
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace pelora::host
