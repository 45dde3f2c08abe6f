// A parsed HTML page as the extractor reads it: the HTML5 tree that gumbo
// builds, flattened into nodes in document order (an element's descendants
// are the nodes right after it, up to its `end`), with all text in one buffer
// so that an element's text is one slice of it. Elements can be removed with
// everything inside them. Nothing walks the tree recursively, so any depth of
// nesting is safe. A Document is not thread-safe; each extraction owns one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "core/error.h"

namespace pelora::reader {

using NodeId = uint32_t;

// Limits that keep a hostile page from costing more than its size. Tree
// building scans the stack of open elements for many tags, so its time grows
// with the nesting depth times the number of tags; `maxNestingWork` bounds
// that product as a cheap scan before parsing estimates it.
struct ParseLimits {
  uint64_t maxNestingWork = 100'000'000;
};

// The scan's estimate of a page's tree-building work: the sum over its tags
// of the nesting depth at which each one stands.
uint64_t nestingWork(std::string_view html);

class Document {
 public:
  // Parses `bytes` as UTF-8 (each invalid byte read as U+FFFD). Fails only
  // for a page whose nesting exceeds the limits.
  static Result<Document> parse(std::string_view bytes, const ParseLimits& limits = {});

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

  // The attribute with exactly this (lower-case) name.
  std::optional<std::string_view> attribute(NodeId id, std::string_view name) const;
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
