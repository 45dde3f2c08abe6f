// The tokenizer's view of a page at the level of tags, for the scan that
// runs before parsing: start and end tags with their names, how many
// attributes they carry and where they stand, with comments, doctypes, CDATA
// sections and the text of raw-text elements stepped over as HTML5
// tokenization does. Which elements hold raw text is the tree's decision, so
// the caller asks for it after each start tag. Not thread-safe; one per scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <gumbo.h>

namespace pelora::reader {

struct ScannedTag {
  bool end = false;          // an end tag
  bool selfClosing = false;  // written "/>"
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string_view name;  // as written (any case)
  size_t begin = 0;       // offset of its '<'
  uint32_t attributes = 0;
};

// How the text of an element that the tokenizer reads as text ends.
enum class RawText {
  Escapable,  // title, textarea: up to the end tag
  Plain,      // style, xmp, iframe, noembed, noframes, noscript: up to the end tag
  Script,     // script: up to the end tag, outside "<!--<script>" escapes
  ToTheEnd,   // plaintext: the rest of the page
};

// Where an element's raw text ended.
struct RawTextEnd {
  size_t textEnd = 0;            // the end of its text
  std::optional<size_t> endTag;  // the offset of its end tag's '<', when there is one
};

class TagScanner {
 public:
  explicit TagScanner(std::string_view html) : html_(html) {}

  // The next tag, or nullopt at the end of the page. `foreignContent`: the
  // tree's current node is not an HTML element, where "<![CDATA[" opens a
  // CDATA section.
  std::optional<ScannedTag> next(bool foreignContent);

  // Steps over the text of the element whose start tag `name` was just
  // returned, and over its end tag.
  RawTextEnd skipRawText(std::string_view name, RawText kind);

  size_t position() const { return pos_; }

 private:
  // Reads a tag's attributes from pos_ to past its '>'; false when the page
  // ends inside the tag (which then is not a tag at all).
  bool readAttributes(ScannedTag& tag);
  // The offset of the end tag of `name` from `from` on (any case, followed
  // by white space, '/' or '>').
  size_t endTagFrom(size_t from, std::string_view name) const;
  size_t scriptEnd(size_t from) const;
  bool isEndTagOf(size_t at, std::string_view name) const;

  std::string_view html_;
  size_t pos_ = 0;
};

}  // namespace pelora::reader
