/*
 * Puts up an Ayatana AppIndicator icon with a three-item menu and routes each activated item to
 * the trayApp passed to Start. It tracks whether a StatusNotifierWatcher holds the icon, through
 * the indicator's connection signal and a session-bus name watch. That state decides whether a
 * close hides the window. Start allocates the Indicator handles and Stop releases them, and the
 * destructor calls Stop. Every step is appended to a log file, opened anew for each entry.
 */
#include "tray/tray.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "core/paths.h"

namespace pelora::tray {

namespace fs = std::filesystem;

namespace {

// The session-bus name whose absence means no tray host can show the icon.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// label is the menu text and id is the command that dispatch receives.
struct MenuEntry {
  const char* label;
  int id;
};
// English in both interface languages.
constexpr MenuEntry kMenu[] = {
    {"Show Pelora News", cmdTrayShow},
    {"Refresh now", cmdTrayRefresh},
    {"Exit", cmdTrayQuit},
};

// Falls back to "." when /proc/self/exe cannot be read.
std::string exeDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

// Does nothing without a default theme or with an empty folder.
void addIconSearchPath(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr || folder.empty()) return;
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool present = false;
  // The comparison is an exact string match, so "/x/icons/" and "/x/icons" count as different
  // entries.
  for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(path[i], folder.c_str()) == 0;
  g_strfreev(path);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// Raw handles owned from Start until Stop.
struct Tray::Indicator {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  guint watch = 0;
};

std::string trayLogStamp() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  char stamp[32];
  // The milliseconds come from the nanoseconds: a tv_nsec of 123456789 prints as ".123".
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                ts.tv_nsec / 1000000);
  return stamp;
}

Tray::Tray(TrayOptions options) : options_(std::move(options)) {}

Tray::~Tray() {
  Stop();
}

void Tray::trayLog(const std::string& line) const {
  // The path is worked out for each entry.
  const std::string path = options_.logPath.empty() ? joinPath(dataFolder(), "tray.log") : options_.logPath;
  // Opened for each entry; the folder is not created, and an entry that
  // cannot be written is dropped.
  FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return;
  const std::string entry = trayLogStamp() + " " + line + "\n";
  std::fwrite(entry.data(), 1, entry.size(), file);
  std::fclose(file);
}

void Tray::Start(GtkWindow* window, trayApp& app) {
  // started_ is never reset, so a Start after Stop does nothing.
  if (started_) return;
  started_ = true;
  window_ = window;
  app_ = &app;

  indicator_ = new Indicator;
  const std::string icon = options_.iconName.empty() ? kIndicatorId : options_.iconName;
  indicator_->indicator = app_indicator_new(kIndicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  std::string themePath = options_.iconThemePath;
  if (themePath.empty()) {
    // For an executable at /opt/p/bin/pelora this gives /opt/p/share/icons, since lexically_normal
    // removes "bin/..".
    const fs::path beside = (fs::path(exeDir()) / ".." / "share" / "icons").lexically_normal();
    std::error_code ec;
    if (fs::is_directory(beside, ec)) themePath = beside.string();
  }
  if (!themePath.empty()) {
    // The indicator's fallback icon looks the folder up in the default icon
    // theme's search path and, when it is not there, reads past the end of
    // that list (a crash whenever the memory behind it happens to be zero).
    // With the folder in the list already, the lookup stops at it.
    addIconSearchPath(themePath);
    app_indicator_set_icon_theme_path(indicator_->indicator, themePath.c_str());
  }
  app_indicator_set_title(indicator_->indicator, kTooltip);

  indicator_->menu = gtk_menu_new();
  // Takes ownership of the menu's floating reference. Stop pairs it with gtk_widget_destroy and
  // g_object_unref.
  g_object_ref_sink(indicator_->menu);
  for (const MenuEntry& entry : kMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label);
    // The command id travels on the item as object data. The handler's user data is this, so the
    // Tray must stay alive while the menu exists.
    g_object_set_data(G_OBJECT(item), "pelora-command", GINT_TO_POINTER(entry.id));
    g_signal_connect(
        item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
          static_cast<Tray*>(self)->dispatch(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "pelora-command")));
        }),
        this);
    gtk_menu_shell_append(GTK_MENU_SHELL(indicator_->menu), item);
    // A middle click on the icon shows the window.
    if (entry.id == cmdTrayShow) app_indicator_set_secondary_activate_target(indicator_->indicator, item);
  }
  gtk_widget_show_all(indicator_->menu);
  app_indicator_set_menu(indicator_->indicator, GTK_MENU(indicator_->menu));

  // Connection changes go to onConnection, which keeps added_ current.
  g_signal_connect(indicator_->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     static_cast<Tray*>(self)->onConnection(connected);
                   }),
                   this);
  // Without a watcher nothing shows the icon: it then counts as not added.
  indicator_->watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        // Runs when the watcher name is absent or vanishes, and logs only if no connection has
        // been recorded.
        if (!tray->added_) tray->trayLog("StatusNotifierItem(add) FAILED: no StatusNotifierWatcher on the session bus");
      },
      this, nullptr);
  // The icon shows only once its status is active.
  app_indicator_set_status(indicator_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trayLog("icon=" + (themePath.empty() ? icon : themePath + "/" + icon) + " pid=" + std::to_string(getpid()));
}

void Tray::onConnection(bool connected) {
  // A repeated signal with an unchanged state is ignored, so the log records only changes.
  if (connected == added_) return;
  added_ = connected;
  trayLog(connected ? "StatusNotifierItem(add) ok" : "StatusNotifierItem lost: the tray host went away");
}

void Tray::Stop() {
  // Without a Start, or on a second call, there is nothing to do. The name watch is removed before
  // the handles are released.
  if (indicator_ == nullptr) return;
  if (indicator_->watch != 0) g_bus_unwatch_name(indicator_->watch);
  app_indicator_set_status(indicator_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_->indicator);
  gtk_widget_destroy(indicator_->menu);
  g_object_unref(indicator_->menu);
  delete indicator_;
  indicator_ = nullptr;
  // Cleared so that HandleClose lets the program end after Stop.
  added_ = false;
}

void Tray::dispatch(int id) {
  // Before Start there is no application to drive.
  if (app_ == nullptr) return;
  trayLog("dispatch id=" + std::to_string(id) + "\n");
  switch (id) {
    case cmdTrayShow: app_->WinShowFromTray(); break;
    case cmdTrayRefresh: app_->RefreshNow(); break;
    case cmdTrayQuit: app_->WinQuit(); break;
    // Unknown ids are ignored.
    default: break;
  }
}

bool Tray::HandleClose() {
  if (!added_ || quitting_ || window_ == nullptr) return false;
  // The position is saved for Show to restore.
  gtk_window_get_position(window_, &hiddenX_, &hiddenY_);
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
}

void Tray::Show() {
  if (window_ == nullptr) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  // Above everything for a moment brings it in front of the other windows.
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_set_keep_above(window_, FALSE);
  gtk_window_present(window_);
  // A saved position of (0,0) counts as none, so such a window is not moved back.
  if (hiddenX_ != 0 || hiddenY_ != 0) gtk_window_move(window_, hiddenX_, hiddenY_);
}

}  // namespace pelora::tray
