// One host life under signals: SIGTERM ends the run through App::Quit, and
// nothing along the way raises SIGUSR1, which WebKit's JavaScript engine
// takes for its own threads (its handler crashes on any other thread).
#include "host/run.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <signal.h>

#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"

namespace pelora::host {
namespace {

std::atomic<int> libraryHandlerRuns{0};

// A host without a window whose run() lasts until quit(). open() does what
// WebKit does when it starts: a SIGUSR1 handler of its own, unblocked on
// the thread that opened it.
class SignalledHost final : public app::Host {
 public:
  Result<void> open() override {
    struct sigaction library {};
    library.sa_handler = [](int) { ++libraryHandlerRuns; };
    sigemptyset(&library.sa_mask);
    sigaction(SIGUSR1, &library, &previous_);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    return {};
  }
  void run() override {
    {
      std::lock_guard lock(mu_);
      running_ = true;
    }
    changed_.notify_all();
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return quit_; });
  }
  void quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    changed_.notify_all();
  }
  void waitUntilRunning() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return running_; });
  }
  ~SignalledHost() override { sigaction(SIGUSR1, &previous_, nullptr); }

  void emit(std::string_view, std::string) override {}
  void centre() override {}
  void minimise() override {}
  void toggleMaximise() override {}
  bool isMaximised() override { return false; }
  void show() override {}
  void close() override {}
  void openExternal(const std::string&) override {}

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool running_ = false;
  bool quit_ = false;
  struct sigaction previous_ {};
};

TEST(RunHost, SigtermEndsTheRunAndNoSignalReachesALibrarysHandler) {
  // The waiting thread's end races whatever is sent to it, so the life is
  // run several times.
  for (int round = 0; round < 20; ++round) {
    testing::TempFolder data;
    app::AppOptions options;
    options.dataDir = data.str();
    options.client = std::make_shared<testing::FakeHttpClient>();
    app::App app(options);
    SignalledHost host;
    std::thread terminator([&] {
      host.waitUntilRunning();
      ::kill(::getpid(), SIGTERM);
    });
    EXPECT_EQ(runHost(host, app, "test host"), 0);
    terminator.join();
    ASSERT_EQ(libraryHandlerRuns.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace pelora::host
