// The peer of the desktop start benchmark (scripts/bench_desktop.py): a bare
// GTK window with a WebKitGTK view of the same size painting a static page.
// The page reports its first animation frame through a script message; the
// program prints "bare: painted at MS" (CLOCK_MONOTONIC milliseconds) and
// stays until SIGTERM so its memory can be read.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <webkit2/webkit2.h>

namespace {

constexpr char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>Bare</title>
<style>body{margin:0;background:#120406;color:#eee;font:16px sans-serif}main{padding:40px}</style></head>
<body><main><h1>A static page</h1><p>Nothing but a few lines of text, painted once.</p></main>
<script>requestAnimationFrame(function(){window.webkit.messageHandlers.paint.postMessage('bare');});</script>
</body></html>)";

long long monotonicMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare: no display\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::paint", G_CALLBACK(+[](WebKitUserContentManager*, gpointer) {
                     std::printf("bare: painted at %lld ms\n", monotonicMillis());
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "paint");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
