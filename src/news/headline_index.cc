/*
 * Keeps the first article per title key and finds it again by headline; add takes the writer lock,
 * lookup and size the reader lock.
 */
#include "news/headline_index.h"

#include "core/text.h"
#include "news/merge.h"

namespace pelora::news {

void HeadlineIndex::add(const Article& article) {
  if (article.title.empty() || !text::startsWith(article.link, "http")) return;
  std::string key = titleKey(article.title);
  if (key.empty()) return;
  WriterLock lock(mu_);
  // try_emplace leaves an existing entry untouched, so the first article of a key stays.
  links_.try_emplace(std::move(key), article);
}

std::optional<Article> HeadlineIndex::article(std::string_view headline) const {
  std::string key = titleKey(headline);
  if (key.empty()) return std::nullopt;
  ReaderLock lock(mu_);
  auto it = links_.find(key);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

size_t HeadlineIndex::size() const {
  ReaderLock lock(mu_);
  return links_.size();
}

}  // namespace pelora::news
