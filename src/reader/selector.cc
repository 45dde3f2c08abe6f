/*
 * Compiles a comma-separated selector group into four lookups and matches Document elements
 * against them. Each single compound is sorted by shape: a bare tag into the tags_ bitset, a bare
 * class into the classes_ set, anything else into others_. Descendant chains go to chains_.
 * matchesSimply answers for the first three. select walks a subtree in document order, keeping
 * per-ancestor progress along each chain on a stack, so no node climbs back through its ancestors.
 */
#include "reader/selector.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace pelora::reader {

namespace {

// Prints the group and the reason to stderr and aborts, so construction never yields a partly
// compiled selector.
[[noreturn]] void badSelector(std::string_view group, std::string_view why) {
  std::fprintf(stderr, "selector %.*s: %.*s\n", static_cast<int>(group.size()), group.data(),
               static_cast<int>(why.size()), why.data());
  std::abort();
}

bool isIdentChar(char c) {
  return text::isAsciiAlpha(c) || text::isAsciiDigit(c) || c == '-' || c == '_';
}

// Splits at `separator` outside brackets and quotes.
std::vector<std::string_view> splitTopLevel(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  int brackets = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (brackets == 0 && (c == separator || (separator == ' ' && text::isAsciiSpace(c)))) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last part is pushed even when empty. A trailing comma in "a," thus yields an empty
  // selector, which aborts.
  parts.push_back(s.substr(start));
  return parts;
}

// Whether the white-space separated list `list` holds `word`.
bool holdsWord(std::string_view list, std::string_view word) {
  size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && text::isAsciiSpace(list[pos])) ++pos;
    size_t end = pos;
    while (end < list.size() && !text::isAsciiSpace(list[end])) ++end;
    // Compares whole words: class "ad" matches "big ad" but not "header".
    if (end > pos && list.substr(pos, end - pos) == word) return true;
    pos = end;
  }
  return false;
}

}  // namespace

Selector::Selector(std::string_view group) {
  for (std::string_view part : splitTopLevel(group, ',')) {
    Chain chain;
    for (std::string_view piece : splitTopLevel(text::trimAscii(part), ' ')) {
      if (piece.empty()) continue;
      Compound compound;
      size_t pos = 0;
      while (pos < piece.size() && isIdentChar(piece[pos])) ++pos;
      if (pos > 0) {
        const std::string name(piece.substr(0, pos));
        compound.tag = gumbo_tag_enum(name.c_str());
        if (compound.tag == GUMBO_TAG_UNKNOWN) badSelector(group, "unknown element " + name);
      }
      while (pos < piece.size()) {
        const char kind = piece[pos++];
        if (kind == '.' || kind == '#') {
          size_t end = pos;
          while (end < piece.size() && isIdentChar(piece[end])) ++end;
          if (end == pos) badSelector(group, "empty name");
          compound.conditions.push_back({kind == '.' ? Condition::Kind::Class : Condition::Kind::Id,
                                         std::string(piece.substr(pos, end - pos)), ""});
          pos = end;
        } else if (kind == '[') {
          const size_t close = piece.find(']', pos);
          if (close == std::string_view::npos) badSelector(group, "unclosed [");
          std::string_view inside = piece.substr(pos, close - pos);
          pos = close + 1;
          const size_t op = inside.find('=');
          if (op == std::string_view::npos) {
            compound.conditions.push_back({Condition::Kind::Exists, std::string(inside), ""});
            continue;
          }
          // A '*' just before '=' makes a substring test. "class*='ad-'" gives name "class" and,
          // once the quotes are stripped, value "ad-".
          const bool contains = op > 0 && inside[op - 1] == '*';
          std::string_view name = inside.substr(0, contains ? op - 1 : op);
          std::string_view value = inside.substr(op + 1);
          if (value.size() < 2 || (value.front() != '\'' && value.front() != '"') || value.back() != value.front()) {
            badSelector(group, "attribute values are quoted");
          }
          value = value.substr(1, value.size() - 2);
          compound.conditions.push_back(
              {contains ? Condition::Kind::Contains : Condition::Kind::Equals, std::string(name), std::string(value)});
        } else {
          badSelector(group, "unsupported syntax");
        }
      }
      chain.push_back(std::move(compound));
    }
    if (chain.empty()) badSelector(group, "empty selector");
    // Chains of two or more compounds are kept whole; only single compounds are sorted into the
    // fast lookups.
    if (chain.size() > 1) {
      chains_.push_back(std::move(chain));
      continue;
    }
    Compound& only = chain.front();
    if (only.conditions.empty() && only.tag != GUMBO_TAG_LAST) {
      tags_.set(only.tag);
    } else if (only.tag == GUMBO_TAG_LAST && only.conditions.size() == 1 &&
               only.conditions.front().kind == Condition::Kind::Class) {
      classes_.insert(only.conditions.front().name);
    } else {
      others_.push_back(std::move(only));
    }
  }
  // The cap matches the fixed-size Progress arrays that select keeps for each open ancestor.
  if (chains_.size() > kMaxChains) badSelector(group, "too many descendant selectors");
}

// The tag is checked first, then each condition in order, and the first that fails rejects. Class
// looks for a whole word in the class list and Id compares exactly. Contains needs a non-empty
// value found as a substring, so [title*=''] matches nothing.
bool Selector::matches(const Document& doc, NodeId id, const Compound& compound) {
  if (compound.tag != GUMBO_TAG_LAST && doc.tag(id) != compound.tag) return false;
  for (const Condition& condition : compound.conditions) {
    switch (condition.kind) {
      case Condition::Kind::Class: {
        auto value = doc.classAttribute(id);
        if (!value || !holdsWord(*value, condition.name)) return false;
        break;
      }
      case Condition::Kind::Id: {
        auto value = doc.idAttribute(id);
        if (!value || *value != condition.name) return false;
        break;
      }
      case Condition::Kind::Exists:
        if (!doc.attribute(id, condition.name)) return false;
        break;
      case Condition::Kind::Equals: {
        auto value = doc.attribute(id, condition.name);
        if (!value || *value != condition.value) return false;
        break;
      }
      case Condition::Kind::Contains: {
        auto value = doc.attribute(id, condition.name);
        if (!value || condition.value.empty() || value->find(condition.value) == std::string_view::npos) return false;
        break;
      }
    }
  }
  return true;
}

bool Selector::matchesSimply(const Document& doc, NodeId id) const {
  if (!doc.isElement(id)) return false;
  const GumboTag tag = doc.tag(id);
  if (tag <= GUMBO_TAG_LAST && tags_.test(tag)) return true;
  if (!classes_.empty()) {
    if (auto list = doc.classAttribute(id)) {
      // Each word of the class list is looked up through the transparent hash as a string_view.
      size_t pos = 0;
      while (pos < list->size()) {
        while (pos < list->size() && text::isAsciiSpace((*list)[pos])) ++pos;
        size_t end = pos;
        while (end < list->size() && !text::isAsciiSpace((*list)[end])) ++end;
        if (end > pos && classes_.find(list->substr(pos, end - pos)) != classes_.end()) return true;
        pos = end;
      }
    }
  }
  for (const Compound& compound : others_) {
    if (matches(doc, id, compound)) return true;
  }
  return false;
}

std::vector<NodeId> select(const Document& doc, NodeId root, const Selector& selector, size_t limit) {
  std::vector<NodeId> found;
  const NodeId end = doc.end(root);
  // Without chains each node is judged on its own.
  if (selector.chains_.empty()) {
    for (NodeId id = root + 1; id < end && found.size() < limit; id = doc.nextAttached(id)) {
      if (!doc.removedRoot(id) && selector.matchesSimply(doc, id)) found.push_back(id);
    }
    return found;
  }

  // For each chain, how many of its leading compounds the ancestors of the
  // current node have matched (greedily, from the top), kept for every open
  // ancestor on a stack.
  using Progress = std::array<uint8_t, Selector::kMaxChains>;
  const auto& chains = selector.chains_;
  // Returns a copy with each chain moved one compound on where the element matches its next one.
  // The last compound is never consumed here, since it must match the found node itself.
  auto advance = [&](Progress progress, NodeId element) {
    for (size_t c = 0; c < chains.size(); ++c) {
      if (progress[c] + 1u < chains[c].size() && Selector::matches(doc, element, chains[c][progress[c]])) {
        ++progress[c];
      }
    }
    return progress;
  };
  struct Open {
    NodeId end;
    Progress inside;  // progress for the nodes below this one
  };
  std::vector<Open> open;
  std::vector<NodeId> ancestors;
  // The starting progress comes from root and its ancestors, applied from the top down, so a chain
  // like "article p" can begin above root.
  for (NodeId a = root; a != Document::kRoot; a = doc.parent(a)) ancestors.push_back(a);
  Progress progress{};
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) progress = advance(progress, *it);
  open.push_back({end, progress});

  for (NodeId id = root + 1; id < end && found.size() < limit; id = doc.nextAttached(id)) {
    while (open.back().end <= id) open.pop_back();
    if (doc.removedRoot(id) || !doc.isElement(id)) continue;
    const Progress& above = open.back().inside;
    bool hit = selector.matchesSimply(doc, id);
    for (size_t c = 0; c < chains.size() && !hit; ++c) {
      // Example: for "figure figcaption" under a figure, progress is 1, and 1 + 1 equals the chain
      // size 2, so a figcaption here hits.
      hit = above[c] + 1u == chains[c].size() && Selector::matches(doc, id, chains[c].back());
    }
    if (hit) found.push_back(id);
    // Only nodes with something inside push an entry; doc.end(id) == id + 1 means nothing lies
    // below.
    if (doc.end(id) > id + 1) open.push_back({doc.end(id), advance(above, id)});
  }
  return found;
}

}  // namespace pelora::reader
