// The seam between the application and whatever shows the page: a desktop
// window or the loopback browser host. The application calls only these
// operations; each host decides what they mean for it. Implementations are
// safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::app {

class Host {
 public:
  virtual ~Host() = default;

  // Pushes one event with its JSON payload to every page that listens.
  virtual void emit(std::string_view event, std::string payloadJson) = 0;

  // Window control. A host without a window does nothing.
  virtual void centre() = 0;
  virtual void minimise() = 0;
  virtual void toggleMaximise() = 0;
  virtual bool isMaximised() = 0;
  virtual void show() = 0;
  // The page's own close button once nothing keeps the program in the
  // background: the desktop host ends the program, a host without a window
  // ignores it.
  virtual void close() = 0;

  // Opens a web address with the desktop's default handler.
  virtual void openExternal(const std::string& url) = 0;
  // Ends the program: the host's run returns and the shutdown hook runs.
  virtual void quit() = 0;
};

}  // namespace pelora::app
