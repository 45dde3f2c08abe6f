#include "reader/text_stats.h"

#include "core/text.h"

namespace pelora::reader {

namespace {

TextStats measureRun(std::string_view s) {
  TextStats stats;
  stats.length = static_cast<uint32_t>(s.size());
  for (char c : s) stats.commasAndDots += (c == ',' || c == '.') ? 1 : 0;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    if (!text::isUnicodeSpace(text::decodeUtf8(s, next))) break;
    pos = next;
  }
  stats.lead = static_cast<uint32_t>(pos);
  stats.blank = pos == s.size();
  if (stats.blank) {
    stats.trail = stats.length;
    return stats;
  }
  size_t end = s.size();
  for (;;) {
    const size_t start = text::utf8Boundary(s, end - 1);
    size_t after = start;
    if (!text::isUnicodeSpace(text::decodeUtf8(s, after)) || after != end) break;
    end = start;
  }
  stats.trail = static_cast<uint32_t>(s.size() - end);
  return stats;
}

// Puts `first` in front of `rest` (the text of an earlier sibling before
// what is already known of the later ones).
void prepend(const TextStats& first, TextStats& rest) {
  rest.lead = first.blank ? first.length + rest.lead : first.lead;
  rest.trail = rest.blank ? rest.length + first.trail : rest.trail;
  rest.blank = first.blank && rest.blank;
  rest.length += first.length;
  rest.commasAndDots += first.commasAndDots;
  rest.linkLength += first.linkLength;
  rest.paragraphs += first.paragraphs;
  rest.h2s += first.h2s;
}

}  // namespace

std::vector<TextStats> measureText(const Document& doc) {
  const auto count = static_cast<NodeId>(doc.size());
  std::vector<TextStats> stats(count);
  std::vector<bool> attached(count, true);
  for (NodeId id = 1; id < count; ++id) {
    attached[id] = attached[doc.parent(id)] && !doc.removedRoot(id);
  }
  // Backwards: every node is complete (all its descendants come after it)
  // before it is added to its parent, in front of its later siblings.
  for (NodeId id = count; id-- > 1;) {
    if (!attached[id]) continue;
    TextStats& own = stats[id];
    if (doc.isText(id)) own = measureRun(doc.text(id));
    TextStats carried = own;
    if (doc.isElement(id)) {
      const GumboTag tag = doc.tag(id);
      carried.linkLength += tag == GUMBO_TAG_A ? own.length : 0;
      carried.paragraphs += tag == GUMBO_TAG_P ? 1 : 0;
      carried.h2s += tag == GUMBO_TAG_H2 ? 1 : 0;
    }
    prepend(carried, stats[doc.parent(id)]);
  }
  return stats;
}

}  // namespace pelora::reader
