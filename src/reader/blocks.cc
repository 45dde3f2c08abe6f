// extractBlocks and the text helpers of the story HTML.
#include <string>
#include <unordered_set>

#include "core/text.h"
#include "reader/extract.h"
#include "reader/rules.h"

namespace pelora::reader {

namespace {

// Wraps text that is already escaped in markup chosen by its source tag. h2 to h4 keep their
// level, a list item becomes a bulleted paragraph, a figcaption becomes a paragraph with class
// cap, and every other tag becomes a plain paragraph.
void appendBlock(std::string& html, GumboTag tag, std::string_view escaped) {
  switch (tag) {
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: {
      const char level = tag == GUMBO_TAG_H2 ? '2' : tag == GUMBO_TAG_H3 ? '3' : '4';
      html.append("<h").push_back(level);
      html.append(">").append(escaped).append("</h").push_back(level);
      html.push_back('>');
      return;
    }
    case GUMBO_TAG_LI: html.append("<p>&bull; ").append(escaped).append("</p>"); return;
    case GUMBO_TAG_PRE: html.append("<pre>").append(escaped).append("</pre>"); return;
    case GUMBO_TAG_BLOCKQUOTE: html.append("<blockquote>").append(escaped).append("</blockquote>"); return;
    case GUMBO_TAG_FIGCAPTION: html.append("<p class='cap'>").append(escaped).append("</p>"); return;
    default:  // p, figure
      html.append("<p>").append(escaped).append("</p>");
      return;
  }
}

}  // namespace

std::string extractBlocks(const Document& doc, NodeId container) {
  std::string html;
  // The tag is part of the key, so the same text under two different tags is kept twice. The NUL
  // keeps the tag number apart from text that starts with digits.
  std::unordered_set<std::string> seen;  // tag, a NUL, the plain text
  size_t storyText = 0;
  for (NodeId element : select(doc, container, rules::keep(), kMaxBlockElements)) {
    std::string plain(text::trimUnicode(text::collapseAsciiSpace(doc.text(element))));
    // Blocks of under 2 bytes after trimming carry nothing to show.
    if (plain.size() < 2) continue;
    std::string key = std::to_string(doc.tag(element));
    key.push_back('\0');
    key.append(plain);
    if (!seen.insert(std::move(key)).second) continue;
    // This is a break, not a continue: the first block that would pass kMaxStoryText ends the
    // story, so shorter blocks after it are not used to fill the rest.
    if (storyText + plain.size() > kMaxStoryText) break;
    storyText += plain.size();
    // The limit counts plain bytes, because escaping happens only after the measure.
    appendBlock(html, doc.tag(element), htmlEscape(plain));
  }
  return html;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  // The extra eighth leaves room for entities without regrowing.
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string htmlUnescape(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
  };
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t amp = s.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(pos, amp - pos));
    // By default only the '&' is consumed; a match below moves pos past the whole reference.
    pos = amp + 1;
    bool replaced = false;
    for (const auto& [reference, character] : kReferences) {
      if (s.substr(amp).starts_with(reference)) {
        out.append(character);
        pos = amp + reference.size();
        replaced = true;
        break;
      }
    }
    // An unknown reference keeps its '&', so "&copy;" stays as written. The output is not scanned
    // again, so "&amp;lt;" gives "&lt;", not "<".
    if (!replaced) out.push_back('&');
  }
  out.append(s.substr(pos));
  return out;
}

int countWords(std::string_view s) {
  int words = 0;
  bool inWord = false;
  size_t pos = 0;
  while (pos < s.size()) {
    // decodeUtf8 advances pos. A word is counted at each step from space to non-space, so "a  b"
    // gives 2 and leading spaces add nothing.
    const bool space = text::isUnicodeSpace(text::decodeUtf8(s, pos));
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

int readingMinutes(int words) {
  const int minutes = words / kWordsPerMinute;
  // Integer division rounds down, and anything under kWordsPerMinute words still counts as one
  // minute.
  return minutes == 0 ? 1 : minutes;
}

}  // namespace pelora::reader
