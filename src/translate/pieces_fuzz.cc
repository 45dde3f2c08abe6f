// libFuzzer harness: cutting a story body for translation and the markup
// safety pass on arbitrary bytes. The pieces must join back to the body,
// never hold a story tag, stay within the piece size unless a single tag is
// longer (then within twice the size), and the safety pass must leave no "<" that does not begin a story
// tag (and change nothing when applied twice).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "translate/pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelora::translate;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::vector<Seg> pieces = splitForTranslation(body);
  if (joinSegs(pieces) != body) std::abort();
  for (const Seg& piece : pieces) {
    for (size_t i = piece.text.find('<'); i != std::string::npos; i = piece.text.find('<', i + 1)) {
      if (storyTagAt(piece.text, i) > 0) std::abort();
    }
    if (piece.text.size() > kMaxPiece && (piece.text.front() != '<' || piece.text.size() > 2 * kMaxPiece)) std::abort();
  }
  const std::string safe = safeForMarkup(body);
  for (size_t i = safe.find('<'); i != std::string::npos; i = safe.find('<', i + 1)) {
    if (storyTagAt(safe, i) == 0) std::abort();
  }
  if (safeForMarkup(safe) != safe) std::abort();
  return 0;
}
