// The article cache: readable stories by the link they were opened with, in
// memory and in one JSON file ("articles.json"), so that opening a story
// again is instant and works offline. Entries live 7 days from their last
// use; at 400 entries the older half goes, and the oldest go as well
// whenever the file would grow past what a later start can read, so the
// file always loads. New entries reach the file at most every 5 seconds,
// and whatever is pending is written by flush() and by the destructor.
// Safe for concurrent use; the file is written outside the state lock.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/records.h"
#include "core/records_json.h"
#include "core/time.h"

namespace pelora::reader {

inline constexpr Duration kArticleCacheAge = std::chrono::hours(24 * 7);
inline constexpr size_t kArticleCacheMax = 400;
inline constexpr Duration kArticleWriteGap = std::chrono::seconds(5);
inline constexpr size_t kArticleFileReadLimit = 16 * 1024 * 1024;
// What the stored entries may add up to in the file: below the read limit
// with room to spare.
inline constexpr size_t kArticleFileBudget = 15 * 1024 * 1024;

// One stored story.
struct ArticleEntry {
  ArticleRead read;
  Time at;  // when it was stored or last read
};

class ArticleCache {
 public:
  // Loads `path` (a missing or unreadable file gives an empty cache); an
  // empty path keeps the cache in memory only.
  ArticleCache(std::string path, const Clock& clock, size_t fileBudget = kArticleFileBudget);
  // Writes what is pending.
  ~ArticleCache();
  ArticleCache(const ArticleCache&) = delete;
  ArticleCache& operator=(const ArticleCache&) = delete;

  // The story stored for `link` when it is at most 7 days old (its age then
  // starts again); an older one is deleted.
  std::optional<ArticleRead> get(const std::string& link) EXCLUDES(mu_);
  // Stores a readable story with content; anything else is ignored.
  void put(const std::string& link, const ArticleRead& read) EXCLUDES(mu_, saveMu_);
  // Writes the file now when memory holds anything it lacks.
  void flush() EXCLUDES(mu_, saveMu_);

  size_t size() const EXCLUDES(mu_);
  // The file's size as the entries held now would write it.
  size_t fileBytes() const EXCLUDES(mu_);

 private:
  struct Stored {
    ArticleEntry entry;
    size_t bytes = 0;  // of "key":{"read":…,"at":…} in the file
  };

  void load() EXCLUDES(mu_);
  void save() EXCLUDES(mu_, saveMu_);
  static size_t storedBytes(const std::string& link, const ArticleEntry& entry);
  void erase(std::map<std::string, Stored>::iterator it) REQUIRES(mu_);
  void evictOldest(size_t count) REQUIRES(mu_);
  size_t fileBytesLocked() const REQUIRES_SHARED(mu_);

  const std::string path_;
  const Clock& clock_;
  const size_t fileBudget_;

  mutable SharedMutex mu_;
  std::map<std::string, Stored> entries_ GUARDED_BY(mu_);
  size_t entryBytes_ GUARDED_BY(mu_) = 0;  // sum of the entries' bytes
  Time mod_ GUARDED_BY(mu_);               // the last save decision that wrote

  std::atomic<bool> pending_{false};  // memory holds what the file lacks
  // Saves one at a time, so the file always ends with the latest snapshot.
  Mutex saveMu_;
};

}  // namespace pelora::reader

namespace pelora::json {
template <class V, class R>
requires std::same_as<std::remove_const_t<R>, reader::ArticleEntry>
void describe(V& v, R& e) {
  v.field("read", e.read);
  v.field("at", e.at);
}
}  // namespace pelora::json
