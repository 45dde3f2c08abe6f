/*
 * Derives the program's folders from the environment, taking the first usable of LOCALAPPDATA, an
 * absolute XDG_DATA_HOME, HOME, then the system temporary folder, and joins names onto it.
 */
#include "core/paths.h"

#include <cstdlib>
#include <filesystem>

namespace pelora {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // A trailing slash is reused: "/home/u/" with "x" gives "/home/u/x", not a double slash.
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string dataFolder() {
  if (std::string base = env("LOCALAPPDATA"); !base.empty()) return joinPath(base, "PeloraNews");
  if (std::string xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') return joinPath(xdg, "PeloraNews");
  if (std::string home = env("HOME"); !home.empty()) return joinPath(home, ".local/share/PeloraNews");
  std::error_code ec;
  std::string tmp = std::filesystem::temp_directory_path(ec).string();
  // A failed or empty answer from temp_directory_path falls back to /tmp.
  if (ec || tmp.empty()) tmp = "/tmp";
  return joinPath(tmp, "PeloraNews");
}

std::string webViewFolder() {
  return joinPath(dataFolder(), "webview");
}

}  // namespace pelora
