// libFuzzer harness: any bytes as a downloaded page, through parsing and the
// whole extraction (no network, no picture); the texts written out are UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "reader/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  pelora::ArticleRead record;
  record.url = "https://fuzz.example/page";
  record.finalUrl = record.url;
  pelora::ArticleRead read = pelora::reader::extractFromPage(record, page, record.url);
  if (read.readable && (read.content.empty() || read.wordCount < pelora::reader::kMinArticleWords)) __builtin_trap();
  // Whatever bytes the page holds, the texts written out are UTF-8.
  for (const std::string* field : {&read.title, &read.description, &read.content, &read.finalUrl}) {
    if (!pelora::text::isValidUtf8(*field)) __builtin_trap();
  }
  return 0;
}
