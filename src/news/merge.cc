// Merging a desk's articles: title keys, dedupe with the per-source cap,
// newest-first order, interleaving, and completion of Google News items from
// the headline index. Pure functions apart from the index read; the tables
// are built once and only read afterwards.
#include "news/merge.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "news/gnews.h"

namespace pelora::news {
namespace {

constexpr size_t kMaxKeyWords = 7;
constexpr size_t kMinWordBytes = 3;
constexpr size_t kSummaryAdvantage = 80;

const SourceSet& stopWords() {
  static const SourceSet words = {
      "the",  "a",   "an",  "of",    "in",   "on",   "to",  "for",  "at",   "by",   "with",  "and",   "or",
      "as",   "is",  "are", "was",   "were", "be",   "it",  "its",  "that", "this", "from",  "after", "over",
      "into", "his", "her", "their", "new",  "says", "say", "amid", "more", "than", "about", "out",
  };
  return words;
}

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool allDigits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the newcomer should take the kept copy's place.
bool betterCopy(const Article& newcomer, const Article& kept) {
  if (newcomer.hasImage != kept.hasImage) return newcomer.hasImage;
  return newcomer.summary.size() > kept.summary.size() + kSummaryAdvantage;
}

}  // namespace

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
  std::string lowered(title);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::string key;
  size_t taken = 0;
  for (std::string_view word : splitWords(lowered)) {
    if (taken == kMaxKeyWords) break;
    if (stopWords().contains(word)) continue;
    if (word.size() < kMinWordBytes && !allDigits(word)) continue;
    key.append(word);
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
    if (count >= kMaxPerSource) continue;
    std::string key = titleKey(article.title);
    ++count;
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
  std::stable_sort(out.begin(), out.end(), [](const Article& a, const Article& b) {
    if (a.published != b.published) return a.published > b.published;
    return a.hasImage && !b.hasImage;
  });
  return interleave(std::move(out), opening);
}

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
    if (out.empty() && opening != nullptr) {
      pick = pickFirst([&](const Article& a) { return opening->contains(a.sourceId); });
    }
    if (pick == articles.size()) {
      pick = pickFirst([&](const Article& a) {
        auto it = window.find(a.sourceId);
        return it == window.end() || it->second < kInterleaveQuota;
      });
    }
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
