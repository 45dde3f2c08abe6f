// The tray: a StatusNotifierItem (Ayatana AppIndicator) with the menu "Show
// Pelora News", "Refresh now" and "Exit", and the window's close policy —
// while the icon exists and no quit was asked for, a close request hides the
// window instead of ending the program. The icon counts as added only while
// a StatusNotifierWatcher (a tray host) holds it; without one a close ends
// the program. Every step is recorded in "tray.log". Start, Stop,
// HandleClose, Show and the menu run on the GTK thread; markQuitting and
// added are safe from any thread.
#pragma once

#include <atomic>
#include <string>

#include <gtk/gtk.h>

namespace pelora::tray {

// The three operations of the application object the menu drives.
class trayApp {
 public:
  virtual ~trayApp() = default;
  virtual void WinShowFromTray() = 0;
  virtual void RefreshNow() = 0;
  virtual void WinQuit() = 0;
};

// Menu command ids, as the diagnostics log them.
inline constexpr int cmdTrayShow = 0xD101;
inline constexpr int cmdTrayRefresh = 0xD102;
inline constexpr int cmdTrayQuit = 0xD103;

inline constexpr char kTooltip[] = "Pelora News";
inline constexpr char kIndicatorId[] = "pelora-news";

struct TrayOptions {
  std::string logPath;        // empty: "tray.log" in the data folder
  std::string iconName;       // empty: "pelora-news"
  std::string iconThemePath;  // empty: ../share/icons beside the executable, when it exists
};

class Tray {
 public:
  explicit Tray(TrayOptions options = {});
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Puts the icon up for `window` with `app` behind its menu. Runs once.
  void Start(GtkWindow* window, trayApp& app);
  // Takes the icon down and releases it.
  void Stop();
  // A close request: false (let the program end) without an icon or once a
  // quit was asked for; otherwise remembers the window's position, hides it
  // and answers true.
  bool HandleClose();
  // Shows the window, un-minimised, in front of the others, back where it
  // was hidden.
  void Show();
  // From now on HandleClose lets the program end.
  void markQuitting() { quitting_ = true; }
  bool added() const { return added_; }

  // Runs one menu command.
  void dispatch(int id);

 private:
  struct Indicator;
  void trayLog(const std::string& line) const;
  void onConnection(bool connected);

  const TrayOptions options_;
  GtkWindow* window_ = nullptr;
  trayApp* app_ = nullptr;
  Indicator* indicator_ = nullptr;
  bool started_ = false;
  std::atomic<bool> added_{false};
  std::atomic<bool> quitting_{false};
  int hiddenX_ = 0;
  int hiddenY_ = 0;
};

// Puts `folder` at the end of the default icon theme's search path unless it
// is there already. GTK thread.
void addIconSearchPath(const std::string& folder);

// "HH:MM:SS.mmm " in local time, as each tray.log entry begins.
std::string trayLogStamp();

}  // namespace pelora::tray
