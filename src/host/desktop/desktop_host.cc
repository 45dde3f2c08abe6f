/*
 * Builds and drives the desktop window. open() sets up the display, the renderer choice and the
 * page scheme, then build() wires a web context, message handlers for calls, drags and paint
 * reports, a web view with navigation and menu policies, and an undecorated GTK window with a
 * WindowFrame. Page calls run on calls_ threads through bridge_ and are answered through
 * PendingReply on the loop. Window operations post to loop_, and window-state events keep
 * maximised_ current and tell the page. The destructor drains calls_ before it destroys the
 * window.
 */
#include "host/desktop/desktop_host.h"

#include <cstdio>
#include <ctime>

#include <gdk/gdkx.h>

#include "core/files.h"
#include "core/log.h"
#include "host/desktop/desktop_runtime.h"
#include "host/desktop/window_frame.h"
#include "host/open_external.h"
#include "host/page_document.h"
#include "net/url.h"

namespace pelora::host::desktop {

namespace {

// Behind the page until it paints, and wherever it does not.
constexpr GdkRGBA kBackground{18 / 255.0, 4 / 255.0, 6 / 255.0, 1.0};
// Paints the window and overlay in the same colour as kBackground, so no other colour shows around
// the page or before it.
constexpr char kWindowCss[] = "window, overlay { background-color: rgb(18, 4, 6); }";

// Names the display GTK would use, for the open() failure message; WAYLAND_DISPLAY wins when both
// are set.
std::string displayName() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (const char* value = g_getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "(none: DISPLAY and WAYLAND_DISPLAY are unset)";
}

// Empty when the property is missing or is not a string; both the value and the copied string are
// released here.
std::string stringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw != nullptr ? raw : "";
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// A call's reply, answered and released on the GTK thread.
class PendingReply {
 public:
  // Takes its own references to the reply and the context so they outlive the signal handler until
  // send() runs, which may be later on the loop.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Answers the page with an object {status, body}; the local value references are dropped after
  // the reply is given.
  void send(const app::BridgeAnswer& answer) {
    JSCValue* object = jsc_value_new_object(context_, nullptr, nullptr);
    JSCValue* status = jsc_value_new_number(context_, answer.status);
    JSCValue* body = jsc_value_new_string(context_, answer.body.c_str());
    jsc_value_object_set_property(object, "status", status);
    jsc_value_object_set_property(object, "body", body);
    webkit_script_message_reply_return_value(reply_, object);
    g_object_unref(body);
    g_object_unref(status);
    g_object_unref(object);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Monotonic milliseconds for the paint report, unaffected by changes to the wall clock.
int64_t monotonicMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string windowStateJson(bool maximised) {
  return maximised ? R"({"maximised":true})" : R"({"maximised":false})";
}

// Holds what build() makes besides window_ and view_: the frame, and the web context that the
// destructor releases.
struct DesktopHost::Widgets {
  std::unique_ptr<WindowFrame> frame;
  WebKitWebContext* context = nullptr;
};

DesktopHost::DesktopHost(app::App& app, DesktopHostOptions options)
    : bridge_(app), options_(std::move(options)), loop_(std::make_unique<MainLoop>()) {}

// Closes calls_ to new work and waits for running calls, whose tasks use bridge_ and loop_, before
// the window is destroyed.
DesktopHost::~DesktopHost() {
  calls_.close();
  calls_.wait();
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  if (widgets_ && widgets_->context != nullptr) g_object_unref(widgets_->context);
}

Result<void> DesktopHost::open() {
  // The desktop knows the program by its launcher entry and icon name.
  g_set_prgname("pelora-news");
  g_set_application_name(kWindowTitle);
  gdk_set_program_class("pelora-news");
  // Comes after the program name calls and before any widget is made; on failure the message names
  // the display that was tried.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display " + displayName());
  // WebKit's DMABuf renderer shows its frames on X11 only through DRI3; on
  // an X server without it (Xvfb, many virtual machines) the window would
  // keep its first frames. The older renderer works everywhere.
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "DRI3", &opcode, &event, &error)) {
      // FALSE keeps a value already in the environment.
      g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
  }
  // Where WebKit draws without accelerated compositing (no DRI3: Xvfb, many
  // virtual machines), backdrop blurs are not drawn: the page is told so.
  const bool flat = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr ||
                    g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr;
  // Created before build(), which registers it in the web context; the page document gets the flat
  // start value when either variable is set.
  scheme_ = std::make_unique<PageScheme>(*loop_, calls_, options_.images, [this, flat](std::string_view index) {
    return pageDocument(index, pageStartFrom(bridge_, flat ? "flat" : ""));
  });
  build();
  return {};
}

void DesktopHost::build() {
  widgets_ = std::make_unique<Widgets>();
  // The web view keeps its storage in its own folder of the data folder.
  const std::string dir = options_.webViewDir;
  if (!dir.empty()) makeFolders(dir);
  // With no folder, storage is ephemeral; otherwise data lives in dir and the cache in dir/cache.
  WebKitWebsiteDataManager* data =
      dir.empty() ? webkit_website_data_manager_new_ephemeral()
                  : webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                                    (dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  widgets_->context = context;
  // One local page: nothing is worth keeping in memory for a back button.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme_->registerIn(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (options_.reportPaint) {
    WebKitUserScript* paint =
        webkit_user_script_new(std::string(paintReportScript()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, paint);
    webkit_user_script_unref(paint);
  }
  // Returning TRUE claims the message; onCall answers the reply, either at once or later from the
  // loop.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kCallHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<DesktopHost*>(self)->onCall(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCallHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-received::") + kDragHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     // A drag moves the window only while the view shows the page.
                     if (host->widgets_->frame && host->showsOwnPage()) host->widgets_->frame->beginMove();
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kDragHandler);
  if (options_.reportPaint) {
    g_signal_connect(content, (std::string("script-message-received::") + kPaintHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer) {
                       // Flushed so that a process reading standard output sees the line at once.
                       std::printf("pelora-news: home painted at %lld ms\n", static_cast<long long>(monotonicMillis()));
                       std::fflush(stdout);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kPaintHandler);
  }

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  webkit_web_view_set_background_color(view_, &kBackground);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The web inspector is on only when PELORA_WEB_INSPECTOR is set, to any value.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("PELORA_WEB_INSPECTOR") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page's own menus only; text fields and selections keep copy and paste.
  g_signal_connect(
      view_, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) -> gboolean {
        // TRUE suppresses the menu, so it appears only over editable fields and selections.
        return !(webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit));
      }),
      nullptr);
  // The window shows the page and nothing else: other addresses go to the
  // browser (web addresses) or nowhere.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     // Responses get default handling; only navigation and new-window decisions
                     // are filtered.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string address = uri != nullptr ? uri : "";
                     // Only a navigation to the page's own address proceeds. New-window requests
                     // and other addresses are ignored, and the web addresses among them go to
                     // openExternal.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && address.starts_with(kPageAddress)) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     webkit_policy_decision_ignore(decision);
                     if (net::hasPrefixHTTP(address)) static_cast<DesktopHost*>(self)->openExternal(address);
                     return TRUE;
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, kWindowTitle);
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, TRUE);
  // There is no system title bar; moving goes through the frame's beginMove, and resizing through
  // its setResizable state.
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_icon_name(window_, "pelora-news");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowCss, -1, nullptr);
  // The provider applies to the whole screen at application priority, so kWindowCss reaches the
  // window and the overlay.
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  widgets_->frame = std::make_unique<WindowFrame>(window_, GTK_OVERLAY(overlay), GTK_WIDGET(view_));

  // Every close request goes through requestClose, so beforeClose can keep the window.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<DesktopHost*>(self)->requestClose();
                     return TRUE;  // the window stays until the program decides
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     static_cast<DesktopHost*>(self)->onWindowState(event);
                     // FALSE lets the event go on to GTK's default handling.
                     return FALSE;
                   }),
                   this);
  // A page (re)loaded while the window is maximised learns it at once.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* host = static_cast<DesktopHost*>(self);
                     if (event == WEBKIT_LOAD_FINISHED && host->maximised_) {
                       host->emit(kWindowStateEvent, windowStateJson(true));
                     }
                   }),
                   this);
  // Only the overlay and the view are shown; the window stays hidden until showWindow().
  gtk_widget_show_all(overlay);
  // The page starts loading in open(), before the window is shown.
  webkit_web_view_load_uri(view_, kPageAddress);
}

void DesktopHost::showWindow() {
  gtk_widget_show(GTK_WIDGET(window_));
}

// Blocks until quit() ends the loop. The ended hook runs first, then the window is hidden and the
// display flushed so it disappears before shutdown.
void DesktopHost::run() {
  showWindow();
  loop_->run();
  if (hooks_.ended) hooks_.ended();
  // The window goes at once; the program may still take a moment to stop.
  gtk_widget_hide(GTK_WIDGET(window_));
  gdk_display_flush(gdk_display_get_default());
}

// The quitting hook runs on the caller's thread before the loop is asked to stop.
void DesktopHost::quit() {
  if (hooks_.quitting) hooks_.quitting();
  loop_->quit();
}

// A null view or URI counts as not showing the page.
bool DesktopHost::showsOwnPage() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(kPageAddress);
}

void DesktopHost::onCall(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Script messages name no frame. The runtime posts only from the top
  // frame, every frame's navigation is held to the page's own addresses,
  // and the policy forbids framing: a call is answered only while the main
  // frame shows the page from its own scheme.
  if (!showsOwnPage()) {
    // The refusal is sent at once on the GTK thread, and no thread is spawned.
    auto refused = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    refused->send(app::BridgeAnswer{403, app::errorJson("calls are taken from the program's own page only")});
    return;
  }
  std::string name = stringProperty(message, "name");
  std::string args = stringProperty(message, "args");
  // Shared so that the worker and then the posted task can hold it; the moves leave the last
  // reference in the posted task, which runs on the loop.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  const bool started = calls_.spawn([this, name = std::move(name), args = std::move(args), pending]() mutable {
    // Runs on the worker thread; only the answer travels back through the loop.
    app::BridgeAnswer answer = bridge_.call(name, args);
    loop_->post([pending = std::move(pending), answer = std::move(answer)] { pending->send(answer); });
  });
  // Refused when the program is closing or the system has no thread to give.
  if (!started) pending->send(app::BridgeAnswer{503, app::errorJson("the program is closing or has no thread for this call")});
}

void DesktopHost::onWindowState(GdkEventWindowState* event) {
  const auto state = event->new_window_state;
  // maximised_ is swapped below, so the page is told only when the state actually changes;
  // resizing is off while the window is maximised or fullscreen.
  const bool maximised = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // The page draws the maximise button in its restore form while maximised.
  if (maximised_.exchange(maximised) != maximised) emit(kWindowStateEvent, windowStateJson(maximised));
  if (widgets_->frame)
    widgets_->frame->setResizable((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0);
}

void DesktopHost::requestClose() {
  // Quits unless beforeClose exists and returns true.
  if (hooks_.beforeClose && hooks_.beforeClose()) return;
  quit();
}

void DesktopHost::emit(std::string_view event, std::string payloadJson) {
  // The script is built on the caller's thread; only evaluation runs on the loop, and it does
  // nothing once view_ is null.
  loop_->post([this, script = eventScript(event, payloadJson)] {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

void DesktopHost::centre() {
  loop_->post([this] {
    // A hidden window is only marked to be centred when shown. A visible one is moved to the
    // middle of its monitor's work area: an area with x 0 and width 1920, holding a window 1280
    // wide, gives x 320.
    if (window_ == nullptr) return;
    GtkWidget* widget = GTK_WIDGET(window_);
    if (!gtk_widget_get_visible(widget)) {
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
      return;
    }
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gtk_widget_get_window(widget));
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

void DesktopHost::minimise() {
  loop_->post([this] {
    if (window_ != nullptr) gtk_window_iconify(window_);
  });
}

void DesktopHost::toggleMaximise() {
  loop_->post([this] {
    if (window_ == nullptr) return;
    // Decided on the loop from GTK's current state, not from maximised_.
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  });
}

void DesktopHost::show() {
  loop_->post([this] {
    if (window_ == nullptr) return;
    // A show hook replaces the default show, deiconify and present.
    if (hooks_.show) {
      hooks_.show();
      return;
    }
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  });
}

void DesktopHost::close() {
  loop_->post([this] {
    // Takes the same path as the window manager's close request, so beforeClose can keep the
    // window.
    if (window_ != nullptr) requestClose();
  });
}

void DesktopHost::openExternal(const std::string& url) {
  // A failure is only logged.
  if (auto opened = openWithDefaultHandler(url); !opened) logf("open in browser: {}", opened.error().message);
}

}  // namespace pelora::host::desktop
