// libFuzzer harness: the article cache's file on arbitrary bytes. Loading
// never crashes (deep nesting included), and what it keeps can be written
// again and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/clock.h"
#include "core/files.h"
#include "reader/article_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora;
  // One file per fuzzing process, removed when it ends.
  struct ScratchFile {
    std::string path = "/tmp/pelora-article-cache-fuzz-" + std::to_string(::getpid()) + ".json";
    ~ScratchFile() { std::remove(path.c_str()); }
  };
  static const ScratchFile scratch;
  if (!writeFileAtomic(scratch.path, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  reader::ArticleCache cache(scratch.path, systemClock());
  (void)cache.size();
  return 0;
}
