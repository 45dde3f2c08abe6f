// Process entry: answers --version and --help; with --serve runs the browser
// host, otherwise loads the window's shared object and runs the desktop
// program from it. Both go through runHost (open, start-up hook, run until
// quit or SIGINT/SIGTERM, shutdown hook). The desktop program runs once per
// user: a second launch shows the first one's window and ends. Only the
// window maps GTK and WebKit.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <pthread.h>

#include "app/app.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/records.h"
#include "host/open_external.h"
#include "host/run.h"
#include "host/web/web_host.h"
#include "host/window_library.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "Usage: pelora-news [--serve [--port N] [--open]] [--version] [--help]\n"
               "\n"
               "Pelora News keeps a live world, war and AI news desk from public feeds.\n"
               "Without options it opens its window on the desktop.\n"
               "\n"
               "  --serve     serve the interface to a browser on 127.0.0.1 and print its address\n"
               "  --port N    the port to serve on (0 or absent: any free port)\n"
               "  --open      also open the address in the default browser (desktop sessions only)\n"
               "  --version   print the version and exit\n"
               "  --help      print this text and exit\n");
}

constexpr char kServeHint[] = "pelora-news: run \"pelora-news --serve\" to use Pelora News in a browser instead\n";

struct Options {
  bool serve = false;
  bool open = false;
  int port = 0;
};

int serve(const Options& options) {
  pelora::app::App app;
  pelora::host::web::WebHost host(app, {.port = options.port, .token = {}});
  return pelora::host::runHost(host, app, "browser host", [&] {
    std::printf("pelora-news: serving on %s\n", host.address().c_str());
    std::fflush(stdout);
    if (options.open && pelora::host::hasDesktopSession()) host.openExternal(host.address());
  });
}

int desktop() {
  if (!pelora::host::hasDesktopSession()) {
    std::fprintf(stderr,
                 "pelora-news: there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
    std::fputs(kServeHint, stderr);
    return 1;
  }
  auto window = pelora::host::loadWindow(pelora::host::programPath());
  if (!window) {
    pelora::logf("desktop host: {}", window.error().message);
    std::fputs(kServeHint, stderr);
    return 1;
  }
  const int status = (*window)();
  if (status != 0) std::fputs(kServeHint, stderr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: desk loads and connections run on many short-lived
  // threads, each of which would otherwise keep an arena of its own.
  pelora::boundAllocator();
  // SIGINT and SIGTERM go to runHost's waiting thread only: every thread
  // started from here on (the store's writer, GTK's, WebKit's) keeps them
  // blocked, or the first signal would end the process without a shutdown.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("%s\n", pelora::kVersion);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--serve") {
      options.serve = true;
      continue;
    }
    if (arg == "--open") {
      options.open = true;
      continue;
    }
    if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      if (ec == std::errc() && end == value.data() + value.size() && options.port >= 0 && options.port <= 65535) {
        continue;
      }
      std::fprintf(stderr, "pelora-news: --port needs a number from 0 to 65535\n");
      return 2;
    }
    std::fprintf(stderr, "pelora-news: unknown argument %s\n", argv[i]);
    usage(stderr);
    return 2;
  }
  if (options.serve) return serve(options);
  return desktop();
}
