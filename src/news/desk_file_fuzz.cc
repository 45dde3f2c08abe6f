// libFuzzer harness: a desk file's reader on arbitrary bytes. A file it reads
// must write back to a text that reads to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/records_json.h"
#include "news/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto entry = json::decodeInPlace<news::CacheEntry>(text);
  if (!entry) return 0;
  const std::string written = json::toJson(*entry);
  auto back = json::decode<news::CacheEntry>(written);
  if (!back || json::toJson(*back) != written) std::abort();
  return 0;
}
