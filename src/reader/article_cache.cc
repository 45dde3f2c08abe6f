/*
 * Keeps readable stories in a map keyed by link and mirrors them in one JSON object file, which
 * the constructor loads and save() rewrites whole. Each entry records its serialized size, and
 * entryBytes_ holds their sum, so fileBytesLocked() knows the file's length without writing it;
 * every insert and erase has to keep that sum in step. put() evicts by count and by byte budget
 * under the state lock, then saves outside it. get() refreshes an entry's time and marks the file
 * pending. save() takes a snapshot under a reader lock and writes it under saveMu_.
 */
#include "reader/article_cache.h"

#include <algorithm>
#include <vector>

#include "core/files.h"
#include "core/json.h"

namespace pelora::reader {

namespace {}  // namespace

ArticleCache::ArticleCache(std::string path, const Clock& clock, size_t fileBudget)
    : path_(std::move(path)), clock_(clock), fileBudget_(fileBudget) {
  // Loading happens before any get or put. An empty path, or a file that is unreadable, unparsable
  // or not an object, leaves the map empty.
  load();
}

ArticleCache::~ArticleCache() {
  // save() runs only when pending_ is set, so a cache that changed nothing leaves the file as it
  // was.
  flush();
}

// Writes the entry as a one-member object and then drops the two braces. What remains is exactly
// the key, colon and value that save() writes for this member.
size_t ArticleCache::storedBytes(const std::string& link, const ArticleEntry& entry) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  json::writeText(w, link, true);
  json::write(w, entry);
  w.EndObject();
  return buffer.GetSize() - 2;  // without the braces
}

void ArticleCache::load() {
  if (path_.empty()) return;
  auto bytes = readFileLimited(path_, kArticleFileReadLimit);
  if (!bytes) return;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->IsObject()) return;
  // Entries older than a week are skipped here. The file itself keeps them until the next save,
  // because loading never sets pending_.
  const Time oldest = clock_.now() - kArticleCacheAge;
  WriterLock lock(mu_);
  const rapidjson::Value& object = *doc;
  for (const auto& member : object.GetObject()) {
    ArticleEntry entry;
    if (!json::read(member.value, entry)) continue;  // what can be read stays
    // This is the same test put applies, plus age, so the file cannot bring in anything put would
    // refuse.
    if (!entry.read.readable || entry.read.content.empty() || entry.at < oldest) continue;
    std::string link(member.name.GetString(), member.name.GetStringLength());
    // Sizes are recomputed from the entry as save() would write it, not taken from the file's own
    // spacing, so fileBytes() matches the next save.
    const size_t bytes = storedBytes(link, entry);
    entryBytes_ += bytes;
    entries_.insert_or_assign(std::move(link), Stored{std::move(entry), bytes});
  }
}

std::optional<ArticleRead> ArticleCache::get(const std::string& link) {
  const Time now = clock_.now();
  WriterLock lock(mu_);
  auto it = entries_.find(link);
  if (it == entries_.end()) return std::nullopt;
  Stored& stored = it->second;
  // Both outcomes below change what the file would hold: either a fresh time or one entry fewer.
  pending_ = true;                                 // a new "at", or one entry fewer
  if (stored.entry.at < now - kArticleCacheAge) {  // compared, never subtracted: any stored time is safe
    erase(it);
    return std::nullopt;
  }
  // Only the time changes, so the size moves by the difference in length of the two RFC 3339
  // strings. For example, "2024-03-05T09:00:00Z" (20 chars) replaced by
  // "2024-03-05T10:00:00+01:00" (25 chars) adds 5 bytes to the entry and to the sum.
  const size_t before = stored.entry.at.rfc3339().size();
  stored.entry.at = now;
  const size_t after = now.rfc3339().size();
  stored.bytes = stored.bytes - before + after;
  entryBytes_ = entryBytes_ - before + after;
  return stored.entry.read;
}

void ArticleCache::put(const std::string& link, const ArticleRead& read) {
  if (!read.readable || read.content.empty()) return;
  const Time now = clock_.now();
  ArticleEntry entry{read, now};
  const size_t bytes = storedBytes(link, entry);
  // The +2 counts the object's braces: the entry must fit in a file that holds it alone.
  if (bytes + 2 > fileBudget_) return;  // a story the file could never hold
  bool write = false;
  {
    WriterLock lock(mu_);
    // At kArticleCacheMax the older half goes first. With 400 entries the 200 oldest are dropped,
    // leaving 201 after this insert.
    if (entries_.size() >= kArticleCacheMax) evictOldest(entries_.size() / 2);
    auto existing = entries_.find(link);
    const bool replaced = existing != entries_.end();
    // Dropping the old copy first keeps entryBytes_ from counting it twice, and lets the budget
    // check see the file without it.
    if (replaced) erase(existing);
    // The oldest go until the file, with the new entry, fits the budget.
    const size_t separator = entries_.empty() ? 0 : 1;
    if (fileBytesLocked() + separator + bytes > fileBudget_) {
      std::vector<std::map<std::string, Stored>::iterator> byAge;
      for (auto it = entries_.begin(); it != entries_.end(); ++it) byAge.push_back(it);
      std::sort(byAge.begin(), byAge.end(), [](auto a, auto b) { return a->second.entry.at < b->second.entry.at; });
      for (auto it : byAge) {
        // The check is redone after each erase, because the separator disappears once the last
        // entry goes.
        if (fileBytesLocked() + (entries_.empty() ? 0 : 1) + bytes <= fileBudget_) break;
        erase(it);
      }
    }
    entryBytes_ += bytes;
    entries_.insert_or_assign(link, Stored{std::move(entry), bytes});
    // A replaced entry is written at once. A new one is written only when 5 s have passed since
    // the last write; mod_ starting at the zero time makes the first put always write.
    write = replaced || mod_ <= now - kArticleWriteGap;  // mod_ starts at the zero time
    if (write) {
      mod_ = now;
    } else {
      // Left for flush(), the destructor or a later put that does write.
      pending_ = true;
    }
  }
  if (write) save();
}

void ArticleCache::flush() {
  if (pending_) save();
}

void ArticleCache::save() {
  // Saves run one at a time, and each takes its snapshot only after the previous write has
  // finished, so the file ends with the latest state.
  MutexLock saving(saveMu_);
  rapidjson::StringBuffer buffer;
  {
    ReaderLock lock(mu_);
    // pending_ is cleared under the lock, before the write. Any change made after this snapshot
    // sets it again and is not lost, and a failed write sets it again below.
    pending_ = false;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    for (const auto& [link, stored] : entries_) {
      json::writeText(w, link, true);
      json::write(w, stored.entry);
    }
    w.EndObject();
  }
  // With no path the snapshot is still taken and pending_ cleared, but nothing is written.
  if (path_.empty()) return;
  if (!writeFileAtomic(path_, std::string_view(buffer.GetString(), buffer.GetSize()))) pending_ = true;
}

void ArticleCache::erase(std::map<std::string, Stored>::iterator it) {
  entryBytes_ -= it->second.bytes;
  entries_.erase(it);
}

void ArticleCache::evictOldest(size_t count) {
  std::vector<std::map<std::string, Stored>::iterator> byAge;
  byAge.reserve(entries_.size());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) byAge.push_back(it);
  count = std::min(count, byAge.size());
  // Only the first `count` positions are ordered, oldest first, which is all the eviction needs.
  std::partial_sort(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(count), byAge.end(),
                    [](auto a, auto b) { return a->second.entry.at < b->second.entry.at; });
  for (size_t i = 0; i < count; ++i) erase(byAge[i]);
}

size_t ArticleCache::fileBytesLocked() const {
  // The file is the braces, each member, and a comma between members. For example, 3 entries of
  // 100 bytes give 2 + 300 + 2 = 304.
  return 2 + entryBytes_ + (entries_.empty() ? 0 : entries_.size() - 1);
}

size_t ArticleCache::size() const {
  ReaderLock lock(mu_);
  return entries_.size();
}

size_t ArticleCache::fileBytes() const {
  ReaderLock lock(mu_);
  return fileBytesLocked();
}

}  // namespace pelora::reader
