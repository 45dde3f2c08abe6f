// pickContainer and scoreContainer: the story's container among the usual
// candidates, judged by text length, paragraphs, punctuation and links.
#include <array>
#include <string_view>

#include "core/text.h"
#include "reader/extract.h"
#include "reader/rules.h"

namespace pelora::reader {

namespace {

constexpr size_t kMinContainerText = 400;
constexpr double kMaxLinkRatio = 0.55;

template <size_t N>
bool containsAny(std::string_view s, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (s.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Returns 0 under 400 trimmed characters, when links make over 0.55 of the text, or with fewer
// than 2 paragraphs. For example, 10 paragraphs, 200 commas and dots, and a link ratio of 0.1 give
// 30 + 10 − 4 = 36.
double scoreContainer(const Document& doc, const std::vector<TextStats>& stats, NodeId element) {
  const TextStats& s = stats[element];
  const uint32_t length = s.trimmedLength();
  if (length < kMinContainerText) return 0;
  const double linkRatio = static_cast<double>(s.linkLength) / static_cast<double>(length);
  if (linkRatio > kMaxLinkRatio) return 0;
  if (s.paragraphs < 2) return 0;
  double score = 3.0 * s.paragraphs + static_cast<double>(s.commasAndDots) / 20.0 - 40.0 * linkRatio;
  if (auto id = doc.idAttribute(element)) {
    // The id is lowercased and matched by substring, so "Main-Content" adds 12.
    if (containsAny(text::unicodeLower(*id), std::array<std::string_view, 3>{"article", "story", "content"})) {
      score += 12;
    }
  }
  if (auto classes = doc.classAttribute(element)) {
    const std::string lower = text::unicodeLower(*classes);
    if (containsAny(lower, std::array<std::string_view, 4>{"article", "story", "content", "body"})) score += 10;
    // Both class tests can apply: "article-comment" gets +10 and −25.
    if (containsAny(lower, std::array<std::string_view, 4>{"comment", "sidebar", "related", "newsletter"})) {
      score -= 25;
    }
  }
  score += 2.0 * s.h2s;
  return score;
}

std::optional<NodeId> pickContainer(const Document& doc, const Deadline& deadline) {
  // The body is the fallback. Only a positive score replaces it, and strict > keeps the first of
  // equal scores.
  std::optional<NodeId> best = doc.body();
  double bestScore = 0;
  // The stats are measured once for the whole document and indexed by node id, so scoring each
  // candidate is a lookup.
  const std::vector<TextStats> stats = measureText(doc);
  for (const Selector& candidate : rules::candidates()) {
    // The deadline is checked between selectors, and the best found so far is returned.
    if (deadline.passed()) break;
    for (NodeId element : select(doc, Document::kRoot, candidate)) {
      const double score = scoreContainer(doc, stats, element);
      if (score > bestScore) {
        best = element;
        bestScore = score;
      }
    }
  }
  return best;
}

}  // namespace pelora::reader
