// A desktop of the test's own for tests of the window, the tray and the
// notifications: an X server (Xvfb) with a window manager (openbox) and a
// private session bus (dbus-run-session), set in the environment of the test
// process and its children. Started on first use and ended when the process
// exits. Also the test doubles that live on that bus: a StatusNotifierWatcher
// (a tray host), a notification service that refuses everything, and dunst
// as the real notification service. The session is not thread-safe; the
// doubles serve the bus from threads of their own.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "core/mutex.h"
#include "testing/child_process.h"

namespace pelora::testing {

class DesktopSession {
 public:
  // The process's session, started on first use; null (with the reason in
  // `whyNot`) when Xvfb is not installed. A session that cannot start for
  // any other reason aborts the test run.
  static DesktopSession* get(std::string* whyNot);

  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return busAddress_; }
  // The environment a program started by the test needs.
  std::map<std::string, std::string> environment() const;

  ~DesktopSession();

 private:
  DesktopSession() = default;
  bool start(std::string* whyNot);

  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::unique_ptr<ChildProcess> bus_;
  std::string display_;
  std::string busAddress_;
  std::string runtimeDir_;
};

// Skips the test when there is no X server to run it on.
#define PELORA_REQUIRE_DESKTOP()                                                                \
  do {                                                                                          \
    std::string why_not_;                                                                       \
    if (::pelora::testing::DesktopSession::get(&why_not_) == nullptr) GTEST_SKIP() << why_not_; \
  } while (0)

// Skips a test of the web view in sanitizer builds: WebKit's JavaScript
// engine reserves address space in ways the sanitizers' runtimes refuse, and
// the plain build runs these tests.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELORA_SKIP_WEBVIEW_UNDER_SANITIZER() \
  GTEST_SKIP() << "the web view does not run under the sanitizers; the plain build runs this test"
#else
#define PELORA_SKIP_WEBVIEW_UNDER_SANITIZER() \
  do {                                        \
  } while (0)
#endif

// Runs the default main context until `done` answers true or `timeout`
// passes; answers `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs `fn` on another thread while the default main context keeps running
// here (for blocking calls to a service this thread serves).
template <class F>
auto whilePumping(F fn, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto result = std::async(std::launch::async, std::move(fn));
  pumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeout);
  return result.get();
}

// Runs one service on its own connection to the session bus, on a thread
// with its own main context.
class BusService {
 public:
  virtual ~BusService();
  GDBusConnection* connection() const { return connection_; }

 protected:
  // Owns `name` and serves `introspection`'s first interface at `path`.
  void startService(const std::string& name, const std::string& path, const std::string& introspection);
  void stopService();
  // Runs on the service's thread for every method call.
  virtual void onCall(const std::string& sender, const std::string& method, GVariant* parameters,
                      GDBusMethodInvocation* invocation) = 0;
  virtual GVariant* onProperty(const std::string& property);

 private:
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

// A StatusNotifierWatcher whose host is always there.
class TestWatcher : public BusService {
 public:
  struct Item {
    std::string busName;
    std::string path;
  };

  TestWatcher();
  ~TestWatcher() override;

  std::vector<Item> items() const EXCLUDES(mu_);

  // Reads a string or object path property of the item's
  // org.kde.StatusNotifierItem interface. Blocking.
  std::string itemProperty(const Item& item, const std::string& name) const;
  // The labels of the item's menu, in order. Blocking.
  std::vector<std::string> menuLabels(const Item& item) const;
  // Sends "clicked" to the menu entry labelled `label`; false when there is
  // no such entry. Returns once the message is sent, not handled.
  bool clickMenu(const Item& item, const std::string& label) const;

 protected:
  void onCall(const std::string& sender, const std::string& method, GVariant* parameters,
              GDBusMethodInvocation* invocation) override;
  GVariant* onProperty(const std::string& property) override;

 private:
  GVariant* menuLayout(const Item& item) const;

  mutable Mutex mu_;
  std::vector<Item> items_ GUARDED_BY(mu_);
};

// A notification service that refuses every notification with `reason`.
class RefusingNotifications : public BusService {
 public:
  explicit RefusingNotifications(std::string reason);
  ~RefusingNotifications() override;

 protected:
  void onCall(const std::string& sender, const std::string& method, GVariant* parameters,
              GDBusMethodInvocation* invocation) override;

 private:
  const std::string reason_;
};

// dunst on the session's bus and display.
class Dunst {
 public:
  struct Shown {
    std::string appName;
    std::string summary;
    std::string body;
    std::string iconPath;
  };

  Dunst();
  ~Dunst();
  bool ready() const { return ready_; }
  // Closes every notification on screen and answers the history, newest
  // first.
  std::vector<Shown> history();

 private:
  std::string configPath_;
  std::unique_ptr<ChildProcess> process_;
  GDBusConnection* connection_ = nullptr;
  bool ready_ = false;
};

}  // namespace pelora::testing
