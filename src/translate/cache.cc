#include "translate/cache.h"

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"

namespace pelora::translate {

std::string cacheKey(std::string_view target, std::string_view text) {
  std::string key = "en|";
  key.reserve(key.size() + target.size() + 1 + text.size());
  key += target;
  key += '|';
  key += text;
  return key;
}

TranslateCache::TranslateCache(std::string path) : file_(std::move(path)) {
  load();
}

void TranslateCache::load() {
  if (file_.path().empty()) return;
  auto bytes = readFileLimited(file_.path(), kCacheFileLimit);
  if (!bytes) return;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->IsObject()) {
    // The cache starts empty, and the file moves aside whole (also when it
    // was longer than the part read) so that the next flush cannot replace
    // the translations it holds.
    const std::string why = doc ? "not a JSON object" : doc.error().message;
    if (auto kept = moveAside(file_.path())) {
      logf("translate: {} was unreadable ({}); kept a copy at {}", file_.path(), why, *kept);
    }
    return;
  }
  const json::Value& root = *doc;
  std::map<std::string, std::string> loaded;
  for (const auto& member : root.GetObject()) {
    if (!member.value.IsString()) continue;  // not a translation: skipped, the rest kept
    loaded.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()),
                            std::string(member.value.GetString(), member.value.GetStringLength()));
  }
  WriterLock lock(mu_);
  entries_ = std::move(loaded);
}

std::optional<std::string> TranslateCache::get(const std::string& key) const {
  ReaderLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void TranslateCache::evictFirstHalf() {
  auto end = entries_.begin();
  std::advance(end, entries_.size() / 2);
  entries_.erase(entries_.begin(), end);
}

void TranslateCache::put(const std::string& key, std::string translated) {
  WriterLock lock(mu_);
  if (entries_.size() > kCacheMaxEntries) evictFirstHalf();
  entries_.insert_or_assign(key, std::move(translated));
  ++version_;
}

void TranslateCache::flush() {
  if (file_.path().empty()) return;
  uint64_t version = 0;
  auto written = file_.save([&]() -> std::optional<std::string> {
    std::string bytes;
    {
      ReaderLock lock(mu_);
      bytes = json::toJson(entries_);
      version = version_;
    }
    // A file past the read limit would load as nothing at the next start:
    // halve the entries, as a store past the count limit does, until it fits.
    if (bytes.size() > kCacheFileLimit) {
      WriterLock lock(mu_);
      bytes = json::toJson(entries_);  // stores since the first snapshot may have changed it
      while (bytes.size() > kCacheFileLimit) {
        evictFirstHalf();
        bytes = json::toJson(entries_);
      }
      version = version_;
    }
    return bytes;
  });
  if (!written) return;
  WriterLock lock(mu_);
  if (version > savedVersion_) savedVersion_ = version;
}

size_t TranslateCache::size() const {
  ReaderLock lock(mu_);
  return entries_.size();
}

bool TranslateCache::unsaved() const {
  ReaderLock lock(mu_);
  return version_ != savedVersion_;
}

}  // namespace pelora::translate
