// libFuzzer harness: parseDate on arbitrary text. A date it reads must be a
// real calendar instant whose text form reads back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "news/feed_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora;
  const Time t = news::parseDate(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t.isZero()) return 0;
  const auto back = Time::parseRFC3339(t.rfc3339());
  if (!back || !back->identical(t)) std::abort();
  return 0;
}
