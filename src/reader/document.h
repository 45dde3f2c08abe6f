// A parsed HTML page as the extractor reads it: the HTML5 tree that gumbo
// builds, flattened into nodes in document order (an element's descendants
// are the nodes right after it, up to its `end`), with all text in one buffer
// so that an element's text is one slice of it. Elements can be removed with
// everything inside them. Nothing walks the tree recursively, so any depth of
// nesting is safe. The tree is the one a parser with scripting on builds
// (noscript elements hold text; see PageScan), and its text is the page's own
// bytes (see StandIns). A Document is not thread-safe; each extraction owns
// one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "core/error.h"
#include "reader/deadline.h"

namespace pelora::reader {

using NodeId = uint32_t;

// Limits that keep a hostile page from costing more than its size. Tree
// building walks the stack of open elements for many tags and compares each
// attribute with the ones its element already has, so its time grows with
// the nesting depth times the number of tags and with the square of an
// element's attributes; a scan before parsing estimates both (PageScan) and
// refuses pages above `maxTreeWork`, or with an element of more than
// `maxAttributes` attributes. What the scan does not foresee (formatting
// elements the builder re-opens again and again, for one) is bounded by the
// time budget of the whole extraction, which the parse itself keeps too, and
// by the memory the parse may take.
struct ParseLimits {
  uint64_t maxTreeWork = 20'000'000;
  uint32_t maxAttributes = 256;
  Duration timeBudget = std::chrono::milliseconds(1500);
  // Gumbo's memory for one page: this many bytes for each byte of the page,
  // at least `minParseMemory`. Real pages take about 5, a page of short
  // paragraphs 12; an element every four bytes would take about 50.
  size_t parseMemoryPerByte = 32;
  size_t minParseMemory = size_t{64} << 20;
};

class Document {
 public:
  // Parses `bytes` as UTF-8. The text keeps the page's own bytes, also
  // those that are not UTF-8 (they are repaired only where a text is
  // written out). Fails for a page beyond the limits, or once `deadline`
  // passes during the parse.
  static Result<Document> parse(std::string_view bytes, const ParseLimits& limits = {}, const Deadline& deadline = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  static constexpr NodeId kRoot = 0;  // the document node

  size_t size() const { return nodes_.size(); }
  bool isElement(NodeId id) const { return nodes_[id].kind == Kind::Element; }
  bool isText(NodeId id) const { return nodes_[id].kind == Kind::Text; }
  // The element's tag (GUMBO_TAG_UNKNOWN for names gumbo does not know).
  GumboTag tag(NodeId id) const { return static_cast<GumboTag>(nodes_[id].tag); }
  NodeId parent(NodeId id) const { return nodes_[id].parent; }
  // One past the last descendant.
  NodeId end(NodeId id) const { return nodes_[id].end; }

  // The attribute with exactly this (lower-case) name. Attribute values
  // stand as the parser read them (see StandIns): fit for matching, and
  // written out only through asWritten.
  std::optional<std::string_view> attribute(NodeId id, std::string_view name) const;
  // An attribute value with the page's own bytes in their places.
  std::string asWritten(std::string_view value) const;
  // The "class" and "id" attributes, found once when the tree is built.
  std::optional<std::string_view> classAttribute(NodeId id) const { return view(nodes_[id].classValue); }
  std::optional<std::string_view> idAttribute(NodeId id) const { return view(nodes_[id].idValue); }

  // Removes each node with everything inside it (a node inside one already
  // removed changes nothing). Slices of text() taken before are invalid.
  void remove(const std::vector<NodeId>& ids);
  bool removedRoot(NodeId id) const { return nodes_[id].removed; }
  // The next node after `id` in document order that is still in the
  // document, skipping the inside of `id` when `id` itself is removed.
  NodeId nextAttached(NodeId id) const { return nodes_[id].removed ? nodes_[id].end : id + 1; }

  // The concatenation of every text node below the element (or the text
  // node's own text), removed parts left out.
  std::string_view text(NodeId id) const;

  // The first `body` element still in the document, if any.
  std::optional<NodeId> body() const;

 private:
  enum class Kind : uint8_t { Document, Element, Text };
  struct Node {
    NodeId parent = 0;
    NodeId end = 0;
    uint32_t textBegin = 0;  // offsets of the node's text in text_
    uint32_t textEnd = 0;
    const GumboVector* attributes = nullptr;
    const char* classValue = nullptr;
    const char* idValue = nullptr;
    uint16_t tag = GUMBO_TAG_UNKNOWN;
    Kind kind = Kind::Document;
    bool removed = false;
  };
  struct Tree;  // gumbo's output with the memory it lives in

  static std::optional<std::string_view> view(const char* value) {
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  }

  Document();
  void build();
  // Rebuilds the text buffer without the removed parts.
  void refreshText();

  std::unique_ptr<Tree> tree_;
  std::vector<Node> nodes_;
  std::string text_;
};

}  // namespace pelora::reader
