/*
 * Builds a private desktop for tests: an Xvfb display, an openbox window manager and a session
 * D-Bus, started at most once per process by DesktopSession::get and published through environment
 * variables, so that GTK in this process and the programs a test starts use them. BusService runs
 * a D-Bus object on its own thread and main context, handing method calls to onCall and property
 * reads to onProperty. TestWatcher plays the status-notifier watcher, records the tray items that
 * register and drives their dbusmenu, while RefusingNotifications answers each Notify with an
 * error. Dunst runs a real notification daemon and reads back its history. pumpUntil runs the test
 * thread's GLib context while waiting for a condition. BusService and Dunst connect to the address
 * in DBUS_SESSION_BUS_ADDRESS, which start sets.
 */
#include "testing/desktop_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace pelora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Prints the reason and aborts the whole test run instead of failing one test.
[[noreturn]] void abortRun(const std::string& why) {
  std::fprintf(stderr, "desktop session: %s\n", why.c_str());
  std::abort();
}

// Runs a short command and answers its standard output.
std::string outputOf(const std::vector<std::string>& argv) {
  // Collects lines until the output ends or 5 s pass without a full line; the child is then waited
  // for up to 5 s and, if it still runs, stopped by its destructor.
  ChildProcess child(argv);
  std::string out;
  while (auto line = child.readLine(5s)) out += *line + "\n";
  child.wait(5s);
  return out;
}

GDBusConnection* connectTo(const std::string& address) {
  GError* error = nullptr;
  // Connects as a client and registers with the bus, so the connection gets a unique name and can
  // own names; failure aborts the run.
  GDBusConnection* c =
      g_dbus_connection_new_for_address_sync(address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error);
  if (c == nullptr) abortRun(std::string("cannot reach the session bus: ") + (error ? error->message : "?"));
  // Keeps the loss of this connection from ending the test process.
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

bool nameHasOwner(GDBusConnection* c, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // A failed or timed-out call (2 s limit) counts as not owned.
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

DesktopSession* DesktopSession::get(std::string* whyNot) {
  // Function-local statics: the session is built on the first call and kept until the process
  // exits.
  static std::unique_ptr<DesktopSession> session;
  static std::string reason;
  // A non-empty reason marks a failed start, so later calls return null with that same reason
  // instead of trying again; start fails only after setting a non-empty reason.
  if (!session && reason.empty()) {
    auto fresh = std::unique_ptr<DesktopSession>(new DesktopSession);
    if (fresh->start(&reason)) session = std::move(fresh);
  }
  if (!session && whyNot != nullptr) *whyNot = reason;
  return session.get();
}

bool DesktopSession::start(std::string* whyNot) {
  // A missing Xvfb is the one case answered with a reason to skip; every other failure below
  // aborts the run.
  if (!onPath("Xvfb")) {
    *whyNot = "Xvfb is not installed (apt-get install xvfb): this test needs an X server of its own";
    return false;
  }
  for (const char* tool : {"openbox", "dbus-run-session"}) {
    if (!onPath(tool)) abortRun(std::string(tool) + " is missing: run scripts/setup.sh");
  }
  char dir[] = "/tmp/pelora-session-XXXXXX";
  // Private XDG_RUNTIME_DIR for the programs of this session; the destructor removes it.
  if (::mkdtemp(dir) == nullptr) abortRun("cannot make a runtime folder");
  runtimeDir_ = dir;

  // With -displayfd 1, Xvfb picks a free display and writes its number to standard output, the
  // pipe read below; -noreset stops the server from resetting when its last client leaves.
  xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                                  "1600x1000x24", "-nolisten", "tcp", "-noreset"});
  auto number = xvfb_->readLine(30s);
  if (!number || number->empty()) abortRun("Xvfb did not start");
  // A line "99" gives DISPLAY=:99. The variables are set in this process, so GTK here and each
  // later child, starting with openbox, use this session.
  display_ = ":" + *number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);

  windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
  const auto until = std::chrono::steady_clock::now() + 20s;
  // openbox counts as ready once it has set _NET_SUPPORTING_WM_CHECK on the root window, which
  // xprop then prints with a window id; checked every 50 ms for up to 20 s.
  while (outputOf({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) abortRun("the window manager did not start");
    std::this_thread::sleep_for(50ms);
  }

  // The shell prints the bus address, then becomes cat reading the piped standard input;
  // dbus-run-session ends the bus when cat exits, so the bus lives as long as that pipe stays
  // open.
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-run-session", "--", "sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat"},
      std::map<std::string, std::string>{}, true);
  auto address = bus_->readLine(30s);
  if (!address || address->empty()) abortRun("dbus-run-session did not start a bus");
  // Exported so that later connectTo calls and the children started after this use this bus.
  busAddress_ = *address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
  return true;
}

DesktopSession::~DesktopSession() {
  // The bus ends by itself once this process has gone (its stdin closes):
  // ending it first would make the process's own bus connection end it.
  bus_->leaveRunning();
  // Resetting now closes only the output pipe; the standard-input pipe stays open until this
  // process exits.
  bus_.reset();
  // The window manager is stopped before the X server it runs on.
  windowManager_.reset();
  xvfb_.reset();
  std::error_code ec;
  // Errors are collected in ec and ignored.
  fs::remove_all(runtimeDir_, ec);
}

std::map<std::string, std::string> DesktopSession::environment() const {
  // Most of the values start sets in this process, in a form to pass to ChildProcess; the empty
  // WAYLAND_DISPLAY removes that variable in the child.
  return {{"DISPLAY", display_},  {"DBUS_SESSION_BUS_ADDRESS", busAddress_}, {"XDG_RUNTIME_DIR", runtimeDir_},
          {"NO_AT_BRIDGE", "1"},  {"GSETTINGS_BACKEND", "memory"},           {"GDK_BACKEND", "x11"},
          {"WAYLAND_DISPLAY", ""}};
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Dispatches everything pending on the global default context without blocking, then checks
    // done; after the deadline, done gets one last check.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(5ms);
  }
}

// ---- BusService ----------------------------------------------------------------

BusService::~BusService() {
  // Derived destructors call stopService first, so the thread ends while their onCall and
  // onProperty overrides still exist; this call then finds the thread joined and does nothing.
  stopService();
}

GVariant* BusService::onProperty(const std::string&) {
  // Base answer for property reads; services with properties override it.
  return nullptr;
}

void BusService::startService(const std::string& name, const std::string& path, const std::string& introspection) {
  std::promise<void> ready;
  auto started = ready.get_future();
  // Each service gets its own context and loop, so its bus traffic is dispatched on its thread,
  // apart from the test thread's default context.
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // ready is captured by reference; it outlives the thread's use of it because startService waits
  // until the thread has set it.
  thread_ = std::thread([this, name, path, introspection, &ready] {
    // Pushed before connecting and registering, so GDBus delivers this connection's calls to this
    // context, which only this thread runs.
    g_main_context_push_thread_default(context_);
    std::string address;
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address = a;
    connection_ = connectTo(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr);
    if (node == nullptr) abortRun("bad introspection data");
    // Static and shared by all services: each service arrives as the user-data pointer, this.
    // Method calls go to onCall, property reads to onProperty, and there is no property setter.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<BusService*>(self)->onCall(sender ? sender : "", method, parameters, invocation);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
            gpointer self) -> GVariant* { return static_cast<BusService*>(self)->onProperty(property); },
        nullptr,
        {}};
    // Only the first interface in the introspection XML is exported.
    g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // A previous owner that has just ended may still hold the name a moment.
    for (int attempt = 0;; ++attempt) {
      // Flag 4 asks not to be queued. An answer of 1 means this connection is now the primary
      // owner; any other answer, or no reply, is retried every 25 ms, up to 201 tries, before the
      // run aborts.
      GVariant* reply =
          g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      if (answer == 1) break;  // the primary owner
      if (attempt == 200) abortRun("cannot own " + name);
      std::this_thread::sleep_for(25ms);
    }
    // Set only once the name is owned, so a constructor that calls startService returns when
    // clients can already reach the service.
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

void BusService::stopService() {
  if (!thread_.joinable()) return;
  // Invoking through the service context makes g_main_loop_quit run on the service thread, between
  // its dispatches.
  g_main_context_invoke(
      context_,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  // Closed and freed only after the join, so no callback can still be using it.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// ---- TestWatcher ---------------------------------------------------------------

namespace {

constexpr char kWatcherXml[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

}  // namespace

TestWatcher::TestWatcher() {
  startService("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml);
}

TestWatcher::~TestWatcher() {
  stopService();
}

std::vector<TestWatcher::Item> TestWatcher::items() const {
  // Copies under mu_ because onCall appends to items_ on the service thread.
  MutexLock lock(mu_);
  return items_;
}

void TestWatcher::onCall(const std::string& sender, const std::string& method, GVariant* parameters,
                         GDBusMethodInvocation* invocation) {
  if (method == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    Item item;
    // The argument is either an object path or a bus name: sender ":1.42" with "/a/b" gives
    // {":1.42", "/a/b"}, while "a.b.C" gives {"a.b.C", "/StatusNotifierItem"}.
    if (service != nullptr && service[0] == '/') {
      item = Item{sender, service};
    } else {
      item = Item{service ? service : "", "/StatusNotifierItem"};
    }
    {
      MutexLock lock(mu_);
      items_.push_back(item);
    }
    // The signal carries bus name and path joined, e.g. ":1.42/a/b".
    g_dbus_connection_emit_signal(connection(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (item.busName + item.path).c_str()), nullptr);
  }
  // Every call, including RegisterStatusNotifierHost and unknown methods, gets an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TestWatcher::onProperty(const std::string& property) {
  // Any other property name, in practice RegisteredStatusNotifierItems, gets the joined names of
  // all recorded items.
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (const Item& item : items()) g_variant_builder_add(&names, "s", (item.busName + item.path).c_str());
  return g_variant_builder_end(&names);
}

std::string TestWatcher::itemProperty(const Item& item, const std::string& name) const {
  // Reads one StatusNotifierItem property of the item within 10 s; only string and object-path
  // values come back, and any other value or a failed call gives an empty string.
  GVariant* reply = g_dbus_connection_call_sync(connection(), item.busName.c_str(), item.path.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

GVariant* TestWatcher::menuLayout(const Item& item) const {
  // Menu is the object path of the item's dbusmenu. GetLayout from id 0 with depth -1 asks for the
  // whole tree, with only the label of each entry; the caller owns the reply.
  const std::string menu = itemProperty(item, "Menu");
  if (menu.empty()) return nullptr;
  const gchar* props[] = {"label", nullptr};
  return g_dbus_connection_call_sync(connection(), item.busName.c_str(), menu.c_str(), "com.canonical.dbusmenu",
                                     "GetLayout", g_variant_new("(ii^as)", 0, -1, props),
                                     G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

namespace {

// Calls `visit` with the id and label of every entry below the root.
void eachEntry(GVariant* layout, const std::function<void(int, const std::string&)>& visit) {
  // The layout is (u(ia{sv}av)): child 1 is the root entry, whose child 2 is its list of boxed
  // children. Only these direct children are visited, not entries nested deeper.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* entry = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(entry, 0, "i", &id);
    props = g_variant_get_child_value(entry, 1);
    const gchar* label = nullptr;
    std::string text;
    // An entry without a label is reported with an empty one.
    if (g_variant_lookup(props, "label", "&s", &label)) text = label;
    visit(id, text);
    g_variant_unref(props);
    g_variant_unref(entry);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
}

}  // namespace

std::vector<std::string> TestWatcher::menuLabels(const Item& item) const {
  std::vector<std::string> labels;
  GVariant* layout = menuLayout(item);
  if (layout == nullptr) return labels;
  eachEntry(layout, [&](int, const std::string& label) { labels.push_back(label); });
  g_variant_unref(layout);
  return labels;
}

bool TestWatcher::clickMenu(const Item& item, const std::string& label) const {
  GVariant* layout = menuLayout(item);
  if (layout == nullptr) return false;
  int found = -1;
  eachEntry(layout, [&](int id, const std::string& text) {
    // The first entry whose label matches wins.
    if (text == label && found < 0) found = id;
  });
  g_variant_unref(layout);
  if (found < 0) return false;
  // The Menu path is read again for the Event call.
  const std::string menu = itemProperty(item, "Menu");
  // Sent without waiting for a reply: "Exit" may end the program before it
  // answers. Callers wait for the entry's effect.
  g_dbus_connection_call(connection(), item.busName.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", found, "clicked", g_variant_new_int32(0), 0u), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  // Flushing makes sure the Event has been written to the bus before returning; the flush result
  // is the answer.
  return g_dbus_connection_flush_sync(connection(), nullptr, nullptr);
}

// ---- RefusingNotifications -------------------------------------------------------

namespace {

constexpr char kNotificationsXml[] = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

}  // namespace

RefusingNotifications::RefusingNotifications(std::string reason) : reason_(std::move(reason)) {
  startService("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml);
}

RefusingNotifications::~RefusingNotifications() {
  stopService();
}

void RefusingNotifications::onCall(const std::string&, const std::string& method, GVariant*,
                                   GDBusMethodInvocation* invocation) {
  if (method == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (method == "GetServerInformation") {
    // Answers name, vendor, version and spec version, in that order.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "refuser", "test", "1", "1.2"));
  } else if (method == "Notify") {
    // Each Notify fails with this D-Bus error, carrying the reason given to the constructor.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                               reason_.c_str());
  } else {
    // CloseNotification and any other method get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// ---- Dunst ---------------------------------------------------------------------

Dunst::Dunst() {
  char path[] = "/tmp/pelora-dunstrc-XXXXXX";
  const int fd = ::mkstemp(path);
  // Without a config file, the constructor returns before starting dunst or connecting.
  if (fd < 0) return;
  ::close(fd);
  configPath_ = path;
  // Nothing expires by itself: the test closes what it wants to read back.
  std::ofstream(configPath_) << "[global]\n    history_length = 50\n    sticky_history = yes\n"
                             << "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n"
                             << "[urgency_critical]\n    timeout = 0\n";
  // dunst inherits DISPLAY and DBUS_SESSION_BUS_ADDRESS from this process, so it runs on the
  // session's display and bus.
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dunst", "-config", configPath_});
  std::string address;
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) address = a;
  connection_ = connectTo(address);
  const auto until = std::chrono::steady_clock::now() + 20s;
  // ready_ ends true only once something owns org.freedesktop.Notifications; the wait gives up
  // after 20 s, or as soon as dunst has exited.
  while (!(ready_ = nameHasOwner(connection_, "org.freedesktop.Notifications"))) {
    if (std::chrono::steady_clock::now() > until || !process_->running()) break;
    std::this_thread::sleep_for(20ms);
  }
}

Dunst::~Dunst() {
  // dunst is stopped before this connection to the bus closes.
  process_.reset();
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (!configPath_.empty()) ::unlink(configPath_.c_str());
}

std::vector<Dunst::Shown> Dunst::history() {
  std::vector<Shown> shown;
  // Closing every shown notification first moves it into dunst's history, so the list read below
  // includes it too.
  GVariant* closed = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.dunstproject.cmd0",
      "NotificationCloseAll", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (closed != nullptr) g_variant_unref(closed);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.dunstproject.cmd0",
      "NotificationListHistory", nullptr, G_VARIANT_TYPE("(aa{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return shown;
  GVariant* list = g_variant_get_child_value(reply, 0);
  // Each history entry is a dictionary; fields it lacks stay empty in Shown.
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    GVariant* entry = g_variant_get_child_value(list, i);
    Shown s;
    const gchar* text = nullptr;
    if (g_variant_lookup(entry, "appname", "&s", &text)) s.appName = text;
    if (g_variant_lookup(entry, "summary", "&s", &text)) s.summary = text;
    if (g_variant_lookup(entry, "body", "&s", &text)) s.body = text;
    if (g_variant_lookup(entry, "icon_path", "&s", &text)) s.iconPath = text;
    shown.push_back(std::move(s));
    g_variant_unref(entry);
  }
  g_variant_unref(list);
  g_variant_unref(reply);
  return shown;
}

}  // namespace pelora::testing

// GTK, GLib, WebKit and the D-Bus libraries keep process-wide allocations
// for the life of the process; LeakSanitizer is told about them, so the
// desktop tests still catch leaks of our own.
extern "C" const char* __lsan_default_suppressions() {
  // One leak:<library> pattern per line; a leak is suppressed when its allocation stack passes
  // through a matching library.
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libfontconfig.so\nleak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libnotify.so\n"
         "leak:libayatana-appindicator3.so\nleak:libayatana-indicator3.so\nleak:libdbusmenu-glib.so\n"
         "leak:libdbusmenu-gtk3.so\nleak:libpango-1.0.so\nleak:libpangocairo-1.0.so\nleak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\nleak:libharfbuzz.so\nleak:libgdk_pixbuf-2.0.so\nleak:libatk-1.0.so\nleak:libatk-bridge-2.0."
         "so\n"
         "leak:libX11.so\nleak:libepoxy.so\n";
}
