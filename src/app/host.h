// The seam between the application and whatever shows the page: a desktop
// window or the loopback browser host. The application calls only these
// operations; each host decides what they mean for it. runHost (host/run.h)
// drives both through the same life: open, start-up hook, run, shutdown.
// Every operation but open() and run() is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace pelora::app {

class Host {
 public:
  virtual ~Host() = default;

  // Prepares the host: binds its port, or builds its window. An error ends
  // the program with status 1, its text logged.
  virtual Result<void> open() = 0;
  // Shows the page and serves until quit(); called once, on the thread that
  // called open(), after the start-up hook.
  virtual void run() = 0;
  // Ends run(). Idempotent; callable before run() has begun.
  virtual void quit() = 0;

  // Pushes one event with its JSON payload to every page that listens.
  virtual void emit(std::string_view event, std::string payloadJson) = 0;

  // Window control. A host without a window does nothing.
  virtual void centre() = 0;
  virtual void minimise() = 0;
  virtual void toggleMaximise() = 0;
  virtual bool isMaximised() = 0;
  virtual void show() = 0;
  // The page's own close button: the desktop host hides its window while a
  // tray icon can bring it back and otherwise ends the program; a host
  // without a window ignores it.
  virtual void close() = 0;

  // Opens a web address with the desktop's default handler.
  virtual void openExternal(const std::string& url) = 0;
};

}  // namespace pelora::app
