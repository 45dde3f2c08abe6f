// The desktop host: one undecorated GTK window holding a WebKitGTK web view
// that shows the embedded page from the "pelora" scheme. Calls from the page
// arrive as script messages and each runs on a thread of its own, its reply
// delivered on the GTK loop; events are pushed into the page from any thread
// through the loop. open() and run() are called on the main thread, which
// becomes the GTK thread; every other Host operation is safe from any thread
// and never waits for the loop (window state is read from values the loop
// keeps up to date).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/app.h"
#include "app/bridge.h"
#include "app/host.h"
#include "core/tasks.h"
#include "host/desktop/main_loop.h"
#include "host/desktop/page_scheme.h"

namespace pelora::host::desktop {

inline constexpr char kWindowTitle[] = "Pelora News";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kMinWidth = 1040;
inline constexpr int kMinHeight = 660;

// The event that tells the page the window's state: {"maximised": bool}.
inline constexpr char kWindowStateEvent[] = "window_state";
std::string windowStateJson(bool maximised);

struct DesktopHostOptions {
  std::string webViewDir;    // the web view's own data folder (created)
  ImageHandler images;       // empty: the bodiless 404 for every picture
  bool reportPaint = false;  // write the home desk's first paint to standard output
};

// What the program around the window decides; each may be empty.
struct WindowHooks {
  // A close request (the window manager's or the page's close button), on
  // the GTK thread: true when the window was kept (hidden to the tray);
  // false, or no hook, lets the program end.
  std::function<bool()> beforeClose;
  // Brings the window back (second launch, the tray's "Show"), on the GTK
  // thread; no hook: shown, un-minimised and raised where it is.
  std::function<void()> show;
  // A quit was asked for, from any thread: closing is not held back any more.
  std::function<void()> quitting;
  // The loop has ended (the shutdown hook's first step), on the GTK thread.
  std::function<void()> ended;
};

class DesktopHost final : public app::Host {
 public:
  DesktopHost(app::App& app, DesktopHostOptions options);
  // Waits for the calls still running, then destroys the window. Main thread.
  ~DesktopHost() override;

  // Set before run().
  void setHooks(WindowHooks hooks) { hooks_ = std::move(hooks); }

  // Host: open() connects to the display and builds the window, whose page
  // starts loading at once; run() shows it and runs the loop until quit().
  Result<void> open() override;
  void run() override;
  void quit() override;

  void emit(std::string_view event, std::string payloadJson) override;
  void centre() override;
  void minimise() override;
  void toggleMaximise() override;
  bool isMaximised() override { return maximised_; }
  void show() override;
  void close() override;
  void openExternal(const std::string& url) override;

  // What run() does before its loop: shows the window. For tests that drive
  // the loop themselves.
  void showWindow();

  // Runs `fn` on the GTK thread (at once when called there). For the tray,
  // the second-launch listener and tests.
  void post(std::function<void()> fn) { loop_->post(std::move(fn)); }
  // GTK thread; null before open().
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  struct Widgets;
  void build();
  void onCall(JSCValue* message, WebKitScriptMessageReply* reply);
  void onWindowState(GdkEventWindowState* event);
  void requestClose();
  // GTK thread: the main frame shows the page from the page scheme.
  bool showsOwnPage() const;

  app::Bridge bridge_;
  const DesktopHostOptions options_;
  WindowHooks hooks_;
  std::unique_ptr<MainLoop> loop_;
  TaskGroup calls_;  // bridge calls and picture requests
  std::unique_ptr<PageScheme> scheme_;
  std::unique_ptr<Widgets> widgets_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> maximised_{false};
};

}  // namespace pelora::host::desktop
