/*
 * Creates a uniquely named folder for each TempFolder, removes its whole tree on destruction, and
 * reads or writes whole files in binary mode.
 */
#include "testing/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace pelora::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
  // mkdtemp fills in the six X characters in place, so the pattern string becomes the folder's
  // path.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, and a removal that fails is
  // ignored.
  fs::remove_all(path_, ec);
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeWhole(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  if (auto parent = fs::path(path).parent_path(); !parent.empty()) fs::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace pelora::testing
