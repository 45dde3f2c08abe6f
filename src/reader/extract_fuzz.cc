// libFuzzer harness: any bytes as a downloaded page, through parsing and the
// whole extraction (no network, no picture).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  pelora::ArticleRead record;
  record.url = "https://fuzz.example/page";
  record.finalUrl = record.url;
  pelora::ArticleRead read = pelora::reader::extractFromPage(record, page, record.url);
  if (read.readable && (read.content.empty() || read.wordCount < pelora::reader::kMinArticleWords)) __builtin_trap();
  return 0;
}
