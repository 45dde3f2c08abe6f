// pelora-news as a desktop user meets it, on a desktop of the test's own: the
// tray item registers with a StatusNotifierWatcher and its three menu entries
// work over D-Bus; closing hides the window while a tray host exists and ends
// the program without one; a second launch brings the first window back and
// ends; without a display the program says how to use the browser instead.
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "testing/child_process.h"
#include "testing/desktop_session.h"
#include "testing/temp_folder.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// True when another desktop Pelora News holds this user's instance lock (in
// the private folder of the session's runtime folder).
bool instanceLockTaken() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return false;
  const std::string lock = std::string(runtime) + "/PeloraNews/instance.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return taken;
}

std::string run(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  std::string out;
  while (auto line = child.readLine(30s)) out += *line + "\n";
  child.wait(30s);
  return out;
}

// The program's window when it is shown, or empty text.
std::string visibleWindow() {
  const std::string out = run({"xdotool", "search", "--onlyvisible", "--name", "^Pelora News$"});
  return out.substr(0, out.find('\n'));
}

// How long a step may take on a machine whose cores are busy with other work.
constexpr std::chrono::seconds kPatience = 90s;

// True when the program's window is not shown. xdotool now and then misses a
// window that is there (a search that meets another window going away), so
// two searches must agree.
bool windowHidden() {
  return visibleWindow().empty() && visibleWindow().empty();
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class DesktopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORA_SKIP_WEBVIEW_UNDER_SANITIZER();
    PELORA_REQUIRE_DESKTOP();
    if (instanceLockTaken()) GTEST_SKIP() << "a desktop Pelora News already runs for this user";
  }

  std::map<std::string, std::string> environment() const {
    auto env = testing::DesktopSession::get(nullptr)->environment();
    env["LOCALAPPDATA"] = data_.str();
    // Nothing listens there: every feed fails at once, and nothing leaves
    // the machine.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
      env[name] = "http://127.0.0.1:9";
    for (const char* name : {"NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) env[name] = "";
    return env;
  }

  std::unique_ptr<ChildProcess> launch() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{PELORA_PROGRAM}, environment());
  }

  std::string trayLog() const {
    std::ifstream in(data_.file("PeloraNews/tray.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Clicks the page's close button (the caption's right end) until the
  // program reacts: the window hides, or the program ends. The window is
  // looked up again for every click, and a busy page may not take the first.
  void clickClose(ChildProcess& program) {
    bool clicked = false;
    ASSERT_TRUE(waitFor(
        [&] {
          const std::string id = visibleWindow();
          if (id.empty()) return !program.running() || (clicked && windowHidden());
          const std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", id});
          auto field = [&](const std::string& name) -> std::optional<int> {
            const size_t at = geometry.find(name + "=");
            if (at == std::string::npos) return std::nullopt;
            return std::stoi(geometry.substr(at + name.size() + 1));
          };
          const auto x = field("X"), y = field("Y"), width = field("WIDTH");
          if (!x || !y || !width) return false;
          run({"xdotool", "mousemove", std::to_string(*x + *width - 23), std::to_string(*y + 16), "click", "1"});
          clicked = true;
          return waitFor([&] { return !program.running() || windowHidden(); }, 3s);
        },
        kPatience));
  }

  testing::TempFolder data_{"pelora-desktop-e2e"};
};

TEST_F(DesktopProgramTest, TheTrayMenuShowsRefreshesAndEnds) {
  testing::TestWatcher watcher;
  auto program = launch();
  ASSERT_TRUE(waitFor([&] { return !watcher.items().empty(); })) << trayLog();
  const auto item = watcher.items().front();
  EXPECT_EQ(watcher.itemProperty(item, "Title"), "Pelora News");
  EXPECT_EQ(watcher.menuLabels(item), (std::vector<std::string>{"Show Pelora News", "Refresh now", "Exit"}));
  ASSERT_TRUE(waitFor([] { return !visibleWindow().empty(); }));
  ASSERT_TRUE(waitFor([&] { return trayLog().find("StatusNotifierItem(add) ok") != std::string::npos; }));

  clickClose(*program);
  EXPECT_TRUE(windowHidden());
  EXPECT_TRUE(program->running());  // hidden to the tray

  ASSERT_TRUE(watcher.clickMenu(item, "Show Pelora News"));
  EXPECT_TRUE(waitFor([] { return !visibleWindow().empty(); }));
  ASSERT_TRUE(watcher.clickMenu(item, "Refresh now"));
  EXPECT_TRUE(waitFor([&] { return trayLog().find("dispatch id=53506\n\n") != std::string::npos; }));
  EXPECT_TRUE(program->running());

  ASSERT_TRUE(watcher.clickMenu(item, "Exit"));
  EXPECT_EQ(program->wait(kPatience), std::optional<int>(0));
  const std::string log = trayLog();
  EXPECT_NE(log.find("dispatch id=53505\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("dispatch id=53507\n\n"), std::string::npos) << log;
}

TEST_F(DesktopProgramTest, ASecondLaunchBringsTheHiddenWindowBackAndEnds) {
  testing::TestWatcher watcher;
  auto first = launch();
  ASSERT_TRUE(waitFor([&] { return !watcher.items().empty() && !visibleWindow().empty(); }));
  ASSERT_TRUE(waitFor([&] { return trayLog().find("StatusNotifierItem(add) ok") != std::string::npos; }));
  clickClose(*first);
  ASSERT_TRUE(windowHidden());

  auto second = launch();
  EXPECT_EQ(second->wait(kPatience), std::optional<int>(0));
  EXPECT_TRUE(waitFor([] { return !visibleWindow().empty(); }));
  EXPECT_TRUE(first->running());
  EXPECT_EQ(first->stop(kPatience), std::optional<int>(0));  // SIGTERM ends it cleanly
}

TEST_F(DesktopProgramTest, WithoutATrayHostClosingEndsTheProgram) {
  auto program = launch();
  ASSERT_TRUE(waitFor([] { return !visibleWindow().empty(); }));
  ASSERT_TRUE(waitFor([&] { return trayLog().find("StatusNotifierItem(add) FAILED") != std::string::npos; }))
      << trayLog();
  clickClose(*program);
  EXPECT_EQ(program->wait(kPatience), std::optional<int>(0));
}

TEST_F(DesktopProgramTest, ALaunchWhoseRunningCopyDoesNotAnswerSaysSoAndEnds) {
  // A holder of the lock that never answers on its socket.
  const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/PeloraNews";
  ::mkdir(folder.c_str(), 0700);
  const int lock = ::open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string socketPath = folder + "/instance.sock";
  ::unlink(socketPath.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  ChildProcess program({"sh", "-c", std::string(PELORA_PROGRAM) + " 2>&1"}, environment());
  std::string out;
  while (auto line = program.readLine(kPatience)) out += *line + "\n";
  EXPECT_EQ(program.wait(kPatience), std::optional<int>(1));
  EXPECT_NE(out.find("does not answer"), std::string::npos) << out;
  EXPECT_TRUE(windowHidden());
  ::close(listener);
  ::unlink(socketPath.c_str());
  ::close(lock);
}

TEST_F(DesktopProgramTest, WithoutADisplayItPointsToTheBrowser) {
  auto env = environment();
  env["DISPLAY"] = "";
  ChildProcess program({"sh", "-c", std::string(PELORA_PROGRAM) + " 2>&1"}, env);
  std::string out;
  while (auto line = program.readLine(kPatience)) out += *line + "\n";
  EXPECT_EQ(program.wait(kPatience), std::optional<int>(1));
  EXPECT_NE(out.find("pelora-news --serve"), std::string::npos) << out;
}

}  // namespace
}  // namespace pelora
