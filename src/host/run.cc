#include "host/run.h"

#include <thread>

#include <pthread.h>
#include <signal.h>

#include "core/log.h"

namespace pelora::host {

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

  app.Start(host);
  host.centre();
  if (ready) ready();
  host.run();

  app.Shutdown();
  pthread_kill(signalWaiter.native_handle(), SIGUSR1);
  signalWaiter.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

}  // namespace pelora::host
