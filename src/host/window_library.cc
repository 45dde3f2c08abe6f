#include "host/window_library.h"

#include <filesystem>

#include <dlfcn.h>

#include "core/records.h"

namespace pelora::host {

namespace fs = std::filesystem;

std::vector<std::string> windowLibraryPaths(const std::string& program) {
  const fs::path folder = fs::path(program).parent_path();
  return {(folder / window::kWindowLibrary).string(),
          (folder.parent_path() / PELORA_WINDOW_DIR / window::kWindowLibrary).string()};
}

Result<window::WindowMain> loadWindow(const std::string& program) {
  std::string path;
  for (const std::string& candidate : windowLibraryPaths(program)) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) return fail("the window's library " + std::string(window::kWindowLibrary) + " is missing");
  // Never unloaded: GTK and WebKit keep threads and handlers of their own.
  // The shared object's own symbols are bound here (it is linked with
  // -z now), so one the program lacks fails the load; the libraries below it
  // bind theirs as they are used, as they do in any program.
  void* library = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) return fail("cannot load the window: " + std::string(::dlerror()));
  auto version = reinterpret_cast<window::WindowVersion>(::dlsym(library, window::kWindowVersionSymbol));
  auto entry = reinterpret_cast<window::WindowMain>(::dlsym(library, window::kWindowMainSymbol));
  if (version == nullptr || entry == nullptr) return fail(path + " is not the window's library");
  if (const std::string built = version(); built != kVersion) {
    return fail(path + " belongs to version " + built + ", the program is " + kVersion);
  }
  return entry;
}

std::string programPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

}  // namespace pelora::host
