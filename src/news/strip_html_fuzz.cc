// libFuzzer harness: the hand-written markup stripper against its statement
// as whole-text steps (strip_html_reference.h), and the prefix form's promise
// for a limit taken from the first byte. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "news/strip_html.h"
#include "news/strip_html_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora::news;
  if (size == 0) return 0;
  const size_t enough = data[0] + 1u;
  const std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string want = reference::stripHTML(html);
  if (stripHTML(html) != want) std::abort();
  const std::string prefix = stripHTMLPrefix(html, enough);
  const bool kept = want.size() <= enough ? prefix == want : prefix.size() > enough && want.starts_with(prefix);
  if (!kept) std::abort();
  return 0;
}
