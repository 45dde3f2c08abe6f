/*
 * Entry point of the desktop window. It first claims the one-instance lock: a second launch
 * returns 0, a claim with no answer returns 1, and running alone only prints a warning. It then
 * builds the App, the DesktopHost and the Tray. Host hooks connect close, show, quit and end to
 * the tray. AppTray adapts the App to the tray's menu interface. The host runs through runHost
 * until the program ends, and the tray is started through runHost's callback.
 */
#include "window/window_main.h"

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "core/paths.h"
#include "core/records.h"
#include "host/desktop/desktop_host.h"
#include "host/desktop/single_instance.h"
#include "host/run.h"
#include "images/serve.h"
#include "tray/tray.h"

namespace {

// The tray's menu drives these three operations of the application.
class AppTray final : public pelora::tray::trayApp {
 public:
  // Holds a reference, so the App must outlive the adapter; here both live in the same scope.
  explicit AppTray(pelora::app::App& app) : app_(app) {}
  void WinShowFromTray() override { app_.WinShowFromTray(); }
  void RefreshNow() override { app_.RefreshNow(); }
  void WinQuit() override { app_.WinQuit(); }

 private:
  pelora::app::App& app_;
};

}  // namespace

extern "C" {

const char* pelora_window_version() {
  // The loading program compares this with its own version before calling the entry point.
  return pelora::kVersion;
}

int pelora_window_main() {
  using pelora::host::desktop::SingleInstance;
  SingleInstance instance = SingleInstance::claim();
  if (instance.role() == SingleInstance::Role::second) return 0;
  if (instance.role() == SingleInstance::Role::unanswered) {
    std::fprintf(stderr, "pelora-news: %s\n", instance.problem().c_str());
    return 1;
  }
  if (instance.role() == SingleInstance::Role::alone) {
    std::fprintf(stderr, "pelora-news: running without the one-instance lock: %s\n", instance.problem().c_str());
  }

  // The stored desks load on a task of the store while the window opens.
  pelora::app::App app;
  // Any non-empty value turns paint reporting on; even "0" does.
  const char* reportPaint = std::getenv("PELORA_REPORT_PAINT");
  pelora::host::desktop::DesktopHost host(
      app,
      {.webViewDir = pelora::webViewFolder(),
       .images = [&app](const std::string& path) { return pelora::images::serveImage(app.imageCache(), path, false); },
       .reportPaint = reportPaint != nullptr && *reportPaint != '\0'});
  pelora::tray::Tray tray;
  AppTray target(app);
  host.setHooks({
      .beforeClose = [&] { return tray.HandleClose(); },
      .show = [&] { tray.Show(); },
      .quitting = [&] { tray.markQuitting(); },
      .ended = [&] { tray.Stop(); },
  });
  // A later launch shows this instance's window.
  instance.listen([&] { host.show(); });
  // The tray starts with the host's window, through runHost's callback.
  const int status = pelora::host::runHost(host, app, "desktop host", [&] { tray.Start(host.window(), target); });
  // The listener calls into the window, which goes before the lock does.
  instance.stop();
  return status;
}

}  // extern "C"
