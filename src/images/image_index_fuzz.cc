// libFuzzer harness: the picture cache's index file on arbitrary bytes.
// Loading never crashes (deep nesting included) and leaves a usable cache.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/files.h"
#include "images/image_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora;
  // One folder per fuzzing process, removed when it ends.
  struct ScratchFolder {
    std::string path = "/tmp/pelora-image-index-fuzz-" + std::to_string(::getpid());
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const ScratchFolder scratch;
  if (!writeFileAtomic(scratch.path + "/index.json", std::string_view(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  images::ImageCache cache(images::ImageCacheOptions{.dir = scratch.path});
  (void)cache.has("0000000000000000000000000000000000000000");
  return 0;
}
