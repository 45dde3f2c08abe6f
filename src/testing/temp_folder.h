// A fresh folder for one test, removed with everything in it when the object
// goes away. Not shared between threads.
#pragma once

#include <filesystem>
#include <string>

namespace pelora::testing {

class TempFolder {
 public:
  // A new, empty folder below the system's temporary folder whose name
  // begins with `prefix`.
  explicit TempFolder(const std::string& prefix = "pelora-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // A path inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readWhole(const std::string& path);
// Writes a whole file, creating missing folders; aborts the test run when
// that fails.
void writeWhole(const std::string& path, std::string_view bytes);

}  // namespace pelora::testing
