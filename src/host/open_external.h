// Opens a web address with the desktop's default handler (GIO), never through
// a shell. Safe from any thread; blocks while the handler is being launched.
#pragma once

#include <string>

#include "core/error.h"

namespace pelora::host {

Result<void> openWithDefaultHandler(const std::string& url);

// True when the process runs inside a graphical desktop session.
bool hasDesktopSession();

}  // namespace pelora::host
