// Merging a desk's articles: title keys, dedupe (keeping the better copy and
// at most 40 per source), newest-first order, interleaving of sources, and
// completing Google News items from the headline index. Pure functions but
// completeFromIndex, which reads the index under its own lock.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "news/headline_index.h"

namespace pelora::news {

using SourceSet = std::set<std::string, std::less<>>;

inline constexpr size_t kMaxPerSource = 40;
inline constexpr size_t kInterleaveWindow = 6;
inline constexpr int kInterleaveQuota = 2;

// The cross-source identity of a headline ("storm|hits|coast|"); may be empty.
std::string titleKey(std::string_view title);
std::vector<std::string_view> splitWords(std::string_view lowered);

// The home desk's opening sources.
const SourceSet& homeOpeningSources();

// `opening` may be null (no opening rule).
std::vector<Article> dedupe(std::vector<Article> articles, const SourceSet* opening);
std::vector<Article> interleave(std::vector<Article> articles, const SourceSet* opening);

// Gives Google News items the link, picture and summary of the same headline
// seen in a direct feed.
void completeFromIndex(std::vector<Article>& articles, const HeadlineIndex& index);

}  // namespace pelora::news
