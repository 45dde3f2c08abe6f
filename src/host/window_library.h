// Finds and loads the window's shared object (window/window_main.h) for the
// program: beside the executable in the build tree, once installed in
// ../lib/TRIPLET/pelora-news from it (the install folder of the build);
// nothing is searched elsewhere, so a program never takes another build's
// window. Main thread, once per process.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "window/window_main.h"

namespace pelora::host {

// The places the executable at `program` looks for the shared object, in
// order: its own folder, then the install folder below its parent.
std::vector<std::string> windowLibraryPaths(const std::string& program);

// Loads the first of windowLibraryPaths(`program`) that exists, binding
// its symbols now (one the program lacks fails the load), checks that it was built with this program's version and
// answers its entry point. It stays loaded for the rest of the process.
Result<window::WindowMain> loadWindow(const std::string& program);

// The running executable's own path ("/proc/self/exe" read), or empty text.
std::string programPath();

}  // namespace pelora::host
