// The nesting scan that runs before parsing: a tag-level pass that follows
// roughly how deep each tag stands, without building anything.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.h"
#include "reader/document.h"

namespace pelora::reader {

namespace {

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold anything.
constexpr std::array<std::string_view, 19> kVoid = {
    "area",  "base",   "br",    "col", "embed",  "hr",       "img",     "input", "link",  "meta",
    "param", "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image",
};
// Elements that a second one of their kind (or a sibling) closes, so that
// a page that never closes them does not grow deeper.
constexpr std::array<std::string_view, 25> kSelfClosing = {
    "p",  "li", "dd",  "dt",      "option",   "optgroup", "tr",   "td",   "th", "thead", "tbody",  "tfoot", "rb",
    "rt", "rp", "rtc", "caption", "colgroup", "html",     "head", "body", "a",  "nobr",  "button", "form",
};
// Elements whose content is text up to their end tag.
constexpr std::array<std::string_view, 8> kRawText = {
    "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
};

bool isNameChar(char c) {
  return text::isAsciiAlpha(c) || text::isAsciiDigit(c) || c == '-' || c == ':' || c == '_';
}

// Position after the '>' that closes a tag whose name ends at `pos`, and
// whether it was written "/>"; quoted attribute values may hold '>'.
size_t tagEnd(std::string_view html, size_t pos, bool& selfClosed) {
  char quote = 0;
  for (; pos < html.size(); ++pos) {
    const char c = html[pos];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      selfClosed = pos > 0 && html[pos - 1] == '/';
      return pos + 1;
    }
  }
  return pos;
}

// Position of the "</name" that ends a raw-text element, or the end.
size_t rawTextEnd(std::string_view html, size_t pos, std::string_view name) {
  for (size_t lt = html.find("</", pos); lt != std::string_view::npos; lt = html.find("</", lt + 2)) {
    if (text::equalsIgnoreAsciiCase(html.substr(lt + 2, name.size()), name)) return lt;
  }
  return html.size();
}

}  // namespace

uint64_t nestingWork(std::string_view html) {
  uint64_t work = 0;
  uint64_t depth = 0;
  uint64_t foreignDepth = 0;  // depth of an open svg or math element, 0 outside
  std::string name;
  size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos, 4) == "<!--") {
      const size_t close = html.find("-->", pos + 4);
      pos = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    const bool closing = pos + 1 < html.size() && html[pos + 1] == '/';
    size_t start = pos + (closing ? 2 : 1);
    if (start >= html.size() || !text::isAsciiAlpha(html[start])) {
      if (start < html.size() && (html[start] == '!' || html[start] == '?')) {
        const size_t close = html.find('>', start);
        pos = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        pos = start;
      }
      continue;
    }
    size_t nameEnd = start;
    while (nameEnd < html.size() && isNameChar(html[nameEnd])) ++nameEnd;
    name = text::asciiLowerCopy(html.substr(start, nameEnd - start));
    bool selfClosed = false;
    pos = tagEnd(html, nameEnd, selfClosed);
    work += depth;
    if (among(kVoid, name) || among(kSelfClosing, name)) continue;
    if (closing) {
      if (depth > 0) --depth;
      if (depth < foreignDepth) foreignDepth = 0;
      continue;
    }
    if (selfClosed && foreignDepth > 0) continue;
    ++depth;
    if (foreignDepth == 0 && (name == "svg" || name == "math")) foreignDepth = depth;
    if (name == "plaintext") break;
    if (among(kRawText, name)) pos = rawTextEnd(html, pos, name);
  }
  return work;
}

}  // namespace pelora::reader
