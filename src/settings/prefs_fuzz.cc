// libFuzzer harness: the preference store's loader on arbitrary file bytes.
// Whatever the file holds, loading must not crash, and what the store then
// writes must load back to the same settings, saved stories and read marks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/files.h"
#include "core/records_json.h"
#include "settings/prefs.h"

namespace {

const std::string& folder() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "prefs-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

std::string snapshot(const pelora::settings::Prefs& prefs) {
  using pelora::json::toJson;
  return toJson(prefs.Get()) + toJson(prefs.SavedList()) + std::to_string(prefs.ReadList().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora;
  const std::string path = folder() + "/prefs.json";
  for (const std::string& kept : setAsideNames(path)) std::filesystem::remove(kept);
  if (!writeFileViaTmp(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  settings::Prefs loaded(path);
  loaded.MarkRead("fuzz");  // forces a save of the whole state
  loaded.ClearRead();
  settings::Prefs again(path);
  if (snapshot(again) != snapshot(loaded)) std::abort();
  return 0;
}
