// Figures about every element's text, measured in one pass over the whole
// document (each text byte is looked at once, however deep the nesting), so
// that judging many nested candidates stays linear. Pure; not shared.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/document.h"

namespace pelora::reader {

struct TextStats {
  uint32_t length = 0;         // bytes of the element's text
  uint32_t lead = 0;           // bytes of white space at its start (Unicode sense)
  uint32_t trail = 0;          // and at its end
  bool blank = true;           // nothing but white space (or nothing)
  uint32_t linkLength = 0;     // bytes of the text of every `a` inside (nested ones again)
  uint32_t paragraphs = 0;     // `p` elements inside
  uint32_t h2s = 0;            // `h2` elements inside
  uint32_t commasAndDots = 0;  // "," and "." in the text

  // Length of the text trimmed of white space at both ends.
  uint32_t trimmedLength() const { return blank ? 0 : length - lead - trail; }
};

// Indexed by NodeId; removed parts count for nothing.
std::vector<TextStats> measureText(const Document& doc);

}  // namespace pelora::reader
