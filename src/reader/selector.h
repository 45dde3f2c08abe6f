// The small CSS selector engine of the extractor: type selectors, `.class`,
// `#id`, `[attr]`, `[attr='v']` and `[attr*='v']` (values compared
// case-sensitively and literally), compounds of these, the descendant
// combinator and comma-separated groups, with their CSS meaning. A compiled
// Selector is immutable and safe to share between threads.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reader/document.h"

namespace pelora::reader {

class Selector {
 public:
  // Compiles a selector group; aborts on text outside the supported forms
  // (the groups are fixed in the program).
  explicit Selector(std::string_view group);

  // Whether the element matches on its own (descendant chains aside).
  bool matchesSimply(const Document& doc, NodeId id) const;

  static constexpr size_t kMaxChains = 8;

 private:
  friend std::vector<NodeId> select(const Document&, NodeId, const Selector&, size_t);

  struct Condition {
    enum class Kind { Class, Id, Exists, Equals, Contains } kind;
    std::string name;   // the attribute (or the class or id itself)
    std::string value;  // for Equals and Contains
  };
  struct Compound {
    GumboTag tag = GUMBO_TAG_LAST;  // GUMBO_TAG_LAST: any element
    std::vector<Condition> conditions;
  };
  using Chain = std::vector<Compound>;  // ancestor compounds first

  static bool matches(const Document& doc, NodeId id, const Compound& compound);
  bool matchesShortcuts(const Document& doc, NodeId id) const;

  // Single-compound selectors that are a bare tag or a bare class are looked
  // up at once; everything else is tried in turn.
  std::bitset<GUMBO_TAG_LAST + 1> tags_;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, TextHash, std::equal_to<>> classes_;
  std::vector<Compound> others_;
  std::vector<Chain> chains_;
};

// The elements inside `root` (not `root` itself) that match, in document
// order, each once, at most `limit` of them; removed parts are not searched.
std::vector<NodeId> select(const Document& doc, NodeId root, const Selector& selector, size_t limit = SIZE_MAX);

}  // namespace pelora::reader
