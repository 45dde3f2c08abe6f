// The stack of open elements as the HTML5 tree builder keeps it, followed
// tag by tag for the scan that runs before parsing: which end tags close
// something and which are ignored, which start tags close open paragraphs,
// list items, cells or options first, which are ignored (a form inside a
// form, most tags inside a select), where foreign content (SVG, MathML)
// begins and ends. Formatting elements that the builder moves or re-opens are
// followed only roughly (the time budget of the parse covers what they cost).
// The sum of the depths at which the tags arrive estimates how much of the
// stack the builder walks. Not thread-safe; one per scan.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "reader/tag_scanner.h"

namespace pelora::reader {

class OpenElements {
 public:
  enum class Inserted {
    Html,     // an HTML element (whose text may be raw)
    Foreign,  // an SVG or MathML element
    Ignored,  // nothing was inserted
  };

  // Each tag adds the depth at which it arrives to the work.
  Inserted start(const ScannedTag& tag);
  void end(const ScannedTag& tag);
  // The end tag of an element whose text the tokenizer read as text.
  void endRawText() { work_ += stack_.size(); }

  // Whether the current node is an SVG or MathML element.
  bool inForeignContent() const { return !stack_.empty() && stack_.back().space != Space::Html; }
  uint64_t work() const { return work_; }
  // The most attributes one element has gathered (the html and body
  // elements gather those of every html and body tag).
  uint32_t mostAttributes() const { return mostAttributes_; }

 private:
  enum class Space : uint8_t { Html, Svg, MathMl };
  struct Open {
    GumboTag tag;
    Space space;
    std::string_view name;  // for names gumbo does not know
  };
  enum class Scope { Default, Button, ListItem, Table, Select };
  static constexpr size_t kNone = SIZE_MAX;

  static bool isIntegrationPoint(const Open& open);
  // The builder's "special" elements, where a search for an end tag's element stops.
  static bool isSpecial(const Open& open);
  static bool sameElement(const Open& open, const ScannedTag& tag);

  void push(const ScannedTag& tag, Space space) { stack_.push_back({tag.tag, space, tag.name}); }
  void pushImplied(GumboTag tag) { stack_.push_back({tag, Space::Html, {}}); }
  void popThrough(size_t index) {
    if (index < stack_.size()) stack_.resize(index);
  }
  bool topIs(GumboTag tag) const {
    return !stack_.empty() && stack_.back().space == Space::Html && stack_.back().tag == tag;
  }
  // The index of the nearest open HTML element with this tag inside the
  // scope, or kNone.
  size_t inScope(GumboTag tag, Scope scope) const;
  size_t nearestHeadingInScope() const;
  // Whether the builder is in its select mode.
  bool inSelect() const;
  void closeParagraph();
  void closeListItem(GumboTag a, GumboTag b);
  // Pops up to the nearest of these elements (or a template).
  void popToTableContext(std::initializer_list<GumboTag> context);
  Inserted startTablePart(const ScannedTag& tag);
  // A formatting element's end, or a second `a` or `nobr`: closed when
  // nothing special was opened after it, else moved (the depth stays).
  void adopt(GumboTag tag);
  // The end tag of any other element: closes it unless a special element
  // comes first.
  void endOther(const ScannedTag& tag);
  // Each attribute is compared with the ones the element already has.
  void gatherAttributes(uint32_t attributes, uint32_t& gathered);

  std::vector<Open> stack_;
  uint64_t work_ = 0;
  uint32_t mostAttributes_ = 0;
  uint32_t htmlAttributes_ = 0;
  uint32_t bodyAttributes_ = 0;
  bool formOpen_ = false;  // the form element pointer is set
};

}  // namespace pelora::reader
