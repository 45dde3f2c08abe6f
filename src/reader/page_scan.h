// The scan that runs before parsing: one pass over the page's tags that
// follows the stack of open elements as the tree builder will (OpenElements),
// to refuse in advance a page whose tree building would cost far more than
// its size, and that makes noscript elements read as a parser with scripting
// on reads them: their content is text up to the first "</noscript". Gumbo
// parses as if scripting were off, so each noscript start tag that opens
// such text is renamed "noframes", an element gumbo reads the same way in
// the head and in the body, and its end tag with it; the Document gives them
// their name back. A pure function over the page; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::reader {

struct PageScan {
  enum class Verdict {
    Readable,
    TooMuchWork,        // the estimated tree-building work passed its limit
    TooManyAttributes,  // an element gathered more attributes than allowed
  };
  Verdict verdict = Verdict::Readable;
  uint64_t work = 0;            // the estimate as far as the scan went
  uint32_t mostAttributes = 0;  // on one element, as far as the scan went
  // Where the renamed noscript start tags begin (their '<'), in order.
  std::vector<uint32_t> noscripts;
};

// Scans `html`, renaming its noscript elements in place; stops at the first
// limit passed. `maxWork` bounds the stack positions the builder visits
// (one for each open element below a tag as it arrives) plus the attribute
// comparisons (each attribute with the ones its element already has).
PageScan scanPage(std::string& html, uint64_t maxWork, uint32_t maxAttributes);

}  // namespace pelora::reader
