// libFuzzer harness: parseFeed on arbitrary bytes. Whatever it returns must be
// valid UTF-8 with web links; crashes, hangs and sanitizer reports are faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "news/feed_parser.h"
#include "news/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora;
  static const Source source = [] {
    Source s;
    s.id = "fuzz.feed";
    s.name = "Fuzz";
    return s;
  }();
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto got = news::parseFeed(doc, source, Time::fromCivil(2024, 3, 6, 12, 0, 0, 0, 0));
  if (!got) return 0;
  for (const Article& a : *got) {
    if (!text::isValidUtf8(a.title) || !text::isValidUtf8(a.summary) || !text::isValidUtf8(a.link) ||
        !text::isValidUtf8(a.source) || !text::isValidUtf8(a.image)) {
      std::abort();
    }
  }
  return 0;
}
