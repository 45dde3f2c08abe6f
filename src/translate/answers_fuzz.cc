// libFuzzer harness: the providers' answers and the cache file on arbitrary
// bytes. Decoding never crashes, and an answer taken as a translation is
// never blank.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/files.h"
#include "core/text.h"
#include "translate/cache.h"
#include "translate/providers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto got : {translate::decodeGtxAlt(bytes, "hello"), translate::decodeMyMemory(bytes, "hello", "https://x/")}) {
    if (got && text::trimUnicode(*got).empty()) std::abort();
  }
  (void)translate::decodeGtx(bytes);
  // One file per fuzzing process, removed when it ends.
  struct ScratchFile {
    std::string path = "/tmp/pelora-answers-fuzz-" + std::to_string(::getpid()) + ".json";
    ~ScratchFile() { std::remove(path.c_str()); }
  };
  static const ScratchFile scratch;
  if (writeFileAtomic(scratch.path, bytes)) {
    translate::TranslateCache cache(scratch.path);
    (void)cache.size();
    // An unreadable file was moved aside: the next input starts afresh.
    for (const std::string& kept : setAsideNames(scratch.path)) std::remove(kept.c_str());
  }
  return 0;
}
