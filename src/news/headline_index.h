// The headline index: headlines seen in direct outlet feeds, by title key,
// first article per key kept. Grows for the life of the process. Safe for
// concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/mutex.h"
#include "core/records.h"

namespace pelora::news {

class HeadlineIndex {
 public:
  // Ignores articles without a title, without an "http" link or with an
  // empty title key; the first article of a key stays.
  void add(const Article& article) EXCLUDES(mu_);
  std::optional<Article> article(std::string_view headline) const EXCLUDES(mu_);
  size_t size() const EXCLUDES(mu_);

 private:
  mutable SharedMutex mu_;
  std::unordered_map<std::string, Article> links_ GUARDED_BY(mu_);
};

}  // namespace pelora::news
