// TranslateCache: every translation the providers returned, keyed by
// "en|" + target + "|" + the English text, in memory and in one JSON file
// ("translate.json") written whole after each batch. Above 30,000 entries a
// store first drops the half whose keys sort first; a file that would pass
// the 4 MiB read limit is halved the same way before it is written, so the
// cache always loads again. Safe for concurrent use: lookups share the lock,
// stores take it alone, the file is written outside it, and flushes take
// turns, each snapshotting in its own turn, so the file always ends with the
// newest entries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/mutex.h"
#include "core/snapshot_file.h"

namespace pelora::translate {

inline constexpr size_t kCacheMaxEntries = 30000;           // a store above this evicts half
inline constexpr size_t kCacheFileLimit = 4 * 1024 * 1024;  // largest file read (and written)

// "en|" + target + "|" + text, the text exactly as given.
std::string cacheKey(std::string_view target, std::string_view text);

class TranslateCache {
 public:
  // Loads `path` (a missing or unreadable file gives an empty cache; a
  // malformed one, or one past the read limit, is moved aside to the first
  // free name of setAsideNames, as "translate.json.corrupt", with one log
  // line). An empty path keeps the cache in memory only.
  explicit TranslateCache(std::string path);

  std::optional<std::string> get(const std::string& key) const EXCLUDES(mu_);
  // Stores a translation, replacing an earlier one; never writes the file.
  void put(const std::string& key, std::string translated) EXCLUDES(mu_);
  // Writes the file (through a temporary file and a rename); a failed write
  // is ignored and the entries reach the disk with the next flush.
  void flush() EXCLUDES(mu_);

  size_t size() const EXCLUDES(mu_);
  // Entries stored since the last successful write.
  bool unsaved() const EXCLUDES(mu_);

 private:
  void load() EXCLUDES(mu_);
  void evictFirstHalf() REQUIRES(mu_);

  SnapshotFile file_;
  mutable SharedMutex mu_;
  std::map<std::string, std::string> entries_ GUARDED_BY(mu_);  // in byte order of the keys
  uint64_t version_ GUARDED_BY(mu_) = 0;                        // stores so far
  uint64_t savedVersion_ GUARDED_BY(mu_) = 0;                   // stores the file holds
};

}  // namespace pelora::translate
