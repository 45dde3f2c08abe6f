/*
 * Opens an address with GIO's default application for it, and tells whether a graphical session
 * exists from the X11 and Wayland display variables.
 */
#include "host/open_external.h"

#include <cstdlib>
#include <memory>

#include <gio/gio.h>

namespace pelora::host {

Result<void> openWithDefaultHandler(const std::string& url) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
  // Owns the error so it is freed on every return.
  std::unique_ptr<GError, decltype(&g_error_free)> error(raw, &g_error_free);
  if (!ok) return fail(error ? error->message : "no default handler for " + url);
  return {};
}

bool hasDesktopSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace pelora::host
