// Merging a desk's articles: title keys, dedupe with the per-source cap,
// newest-first order, interleaving, and completion of Google News items from
// the headline index. Pure functions apart from the index read; the tables
// are built once and only read afterwards.
#include "news/merge.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/text.h"
#include "news/gnews.h"

namespace pelora::news {
namespace {

// At most this many words go into a title key; later words of a long headline are ignored.
constexpr size_t kMaxKeyWords = 7;
// Words shorter than this leave the key unless they are all digits, so "uk" drops but "3" stays.
constexpr size_t kMinWordBytes = 3;
// A copy replaces the kept one on summary length only when longer by more than this many bytes:
// 190 beats 100, 180 does not.
constexpr size_t kSummaryAdvantage = 80;

// Words that never count in a title key; none is longer than five letters.
constexpr std::string_view kStopWords[] = {
    "the",  "a",   "an",  "of",    "in",   "on",   "to",  "for",  "at",   "by",   "with",  "and",   "or",
    "as",   "is",  "are", "was",   "were", "be",   "it",  "its",  "that", "this", "from",  "after", "over",
    "into", "his", "her", "their", "new",  "says", "say", "amid", "more", "than", "about", "out",
};
constexpr size_t kLongestStopWord = 5;

bool isStopWord(std::string_view word) {
  // Words longer than the longest stop word skip the search of the table.
  if (word.size() > kLongestStopWord) return false;
  return std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords);
}

// Callers lower A-Z first; every other byte, including each byte of a multi-byte UTF-8 character,
// separates words.
bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether the newcomer should take the kept copy's place.
bool betterCopy(const Article& newcomer, const Article& kept) {
  // A picture decides first; summary length matters only when both copies have one or both lack
  // one.
  if (newcomer.hasImage != kept.hasImage) return newcomer.hasImage;
  return newcomer.summary.size() > kept.summary.size() + kSummaryAdvantage;
}

}  // namespace

// Splits into maximal runs of word bytes without lowering and drops nothing, so "a" survives here
// though titleKey would drop it.
std::vector<std::string_view> splitWords(std::string_view lowered) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < lowered.size()) {
    while (start < lowered.size() && !isWordByte(lowered[start])) ++start;
    size_t end = start;
    while (end < lowered.size() && isWordByte(lowered[end])) ++end;
    if (end > start) words.push_back(lowered.substr(start, end - start));
    start = end;
  }
  return words;
}

std::string titleKey(std::string_view title) {
  // One pass: lower-case A-Z on the fly and cut words at every other byte.
  std::string key;
  char word[64];
  size_t taken = 0;
  size_t pos = 0;
  // Stops once seven words are taken, so headlines agreeing on their first seven kept words share
  // a key.
  while (pos < title.size() && taken < kMaxKeyWords) {
    size_t length = 0;
    bool digitsOnly = true;
    size_t start = pos;
    for (; pos < title.size(); ++pos) {
      char c = title[pos];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!isWordByte(c)) break;
      digitsOnly = digitsOnly && c >= '0' && c <= '9';
      // Bytes past the buffer are counted but not stored, so length still gives the word's full
      // size.
      if (length < sizeof word) word[length] = c;
      ++length;
    }
    if (pos == start) {
      ++pos;  // a separator
      continue;
    }
    // Such a word is lowered and kept whatever it is, skipping the stop-word and length checks.
    if (length > sizeof word) {  // a very long word: take it from the title
      std::string lowered(title.substr(start, length));
      for (char& c : lowered) c = text::asciiLower(c);
      key += lowered;
      key.push_back('|');
      ++taken;
      continue;
    }
    const std::string_view w(word, length);
    // Dropped words do not count towards the seven.
    if (isStopWord(w) || (length < kMinWordBytes && !digitsOnly)) continue;
    key.append(w);
    key.push_back('|');
    ++taken;
  }
  return key;
}

const SourceSet& homeOpeningSources() {
  static const SourceSet sources = {
      "guardian.world", "cnn.world", "france24",  "npr",       "abcnews",    "aljazeera",
      "skynews",        "nyt.world", "cbc.world", "wsj.world", "bellingcat", "semafor",
  };
  return sources;
}

std::vector<Article> dedupe(std::vector<Article> articles, const SourceSet* opening) {
  std::unordered_map<std::string, size_t> perSource;
  std::unordered_map<std::string, size_t> positionOfKey;
  std::vector<Article> out;
  out.reserve(articles.size());
  for (Article& article : articles) {
    size_t& count = perSource[article.sourceId];
    // Items past a source's cap are skipped before their key is computed.
    if (count >= kMaxPerSource) continue;
    std::string key = titleKey(article.title);
    // The count rises before the duplicate check, so a dropped repeat still uses one of the
    // source's places.
    ++count;
    // An empty key is never a duplicate of anything.
    if (key.empty()) {
      out.push_back(std::move(article));
      continue;
    }
    auto [it, fresh] = positionOfKey.try_emplace(std::move(key), out.size());
    if (fresh) {
      out.push_back(std::move(article));
    } else if (betterCopy(article, out[it->second])) {
      out[it->second] = std::move(article);
    }
  }
  // Stable, so items equal in time and picture keep their deduped order.
  std::stable_sort(out.begin(), out.end(), [](const Article& a, const Article& b) {
    if (a.published != b.published) return a.published > b.published;
    return a.hasImage && !b.hasImage;
  });
  return interleave(std::move(out), opening);
}

// Within each block of kInterleaveWindow outputs no source takes more than kInterleaveQuota unless
// nothing else remains; otherwise input order is kept.
std::vector<Article> interleave(std::vector<Article> articles, const SourceSet* opening) {
  if (articles.size() < 2) return articles;
  const std::string& firstSource = articles.front().sourceId;
  if (std::all_of(articles.begin(), articles.end(), [&](const Article& a) { return a.sourceId == firstSource; })) {
    return articles;
  }

  std::vector<bool> taken(articles.size(), false);
  std::vector<Article> out;
  out.reserve(articles.size());
  std::map<std::string, int, std::less<>> window;
  // Lets each scan start past the taken prefix.
  size_t firstRemaining = 0;  // every article before it is taken

  auto pickFirst = [&](auto&& qualifies) -> size_t {
    for (size_t i = firstRemaining; i < articles.size(); ++i) {
      if (!taken[i] && qualifies(articles[i])) return i;
    }
    return articles.size();
  };

  while (out.size() < articles.size()) {
    if (out.size() % kInterleaveWindow == 0) window.clear();
    size_t pick = articles.size();
    // Only the first output may come from the opening set; with no member present the quota rule
    // decides.
    if (out.empty() && opening != nullptr) {
      pick = pickFirst([&](const Article& a) { return opening->contains(a.sourceId); });
    }
    if (pick == articles.size()) {
      pick = pickFirst([&](const Article& a) {
        auto it = window.find(a.sourceId);
        return it == window.end() || it->second < kInterleaveQuota;
      });
    }
    // Every remaining source is at quota: counts restart and the earliest remaining item is taken,
    // so a lone last source comes out two at a time.
    if (pick == articles.size()) {
      window.clear();
      pick = pickFirst([](const Article&) { return true; });
    }
    taken[pick] = true;
    ++window[articles[pick].sourceId];
    while (firstRemaining < articles.size() && taken[firstRemaining]) ++firstRemaining;
    out.push_back(std::move(articles[pick]));
  }
  return out;
}

// Only Google News items change; the direct link always replaces theirs, while picture and summary
// are lent only where the item has none.
void completeFromIndex(std::vector<Article>& articles, const HeadlineIndex& index) {
  for (Article& article : articles) {
    if (!isGoogleNewsLink(article.link)) continue;
    std::optional<Article> direct = index.article(article.title);
    if (!direct) continue;
    if (article.image.empty() && !direct->image.empty()) {
      article.image = direct->image;
      article.hasImage = true;
    }
    article.link = direct->link;
    if (article.summary.empty() && !direct->summary.empty()) article.summary = direct->summary;
  }
}

}  // namespace pelora::news
