// The picture cache: each story picture is downloaded once per address
// through the program's own HTTP stack, checked, shrunk and kept in its folder
// as KEY.img, with an index (index.json) of what is stored. The page, the
// reader and the toasts find pictures by key; the web view never contacts an
// outlet. Safe for concurrent use: one reader/writer lock guards the index and
// is never held across a download, a shrink or a wait; at most one download
// per key runs at a time (later callers wait for it), and the decodes of every
// cache in the process share one memory budget. Warm downloads run on
// the cache's own threads, which stop() (and the destructor) cancel and join.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/flights.h"
#include "core/mutex.h"
#include "core/tasks.h"
#include "core/time.h"
#include "net/http_client.h"

namespace pelora::images {

// Largest picture accepted (the download itself stops at 6 MiB).
inline constexpr size_t kMaxImageBytes = 4 * 1024 * 1024;
// Time limit of one download.
inline constexpr Duration kFetchLimit = std::chrono::seconds(15);
// Bytes inspected to recognise an HTML page.
inline constexpr size_t kHtmlSniffBytes = 512;

// One stored picture in the index: "w" and "h" are always 0, "b" is the
// stored size, "saved" when it was stored (local time, whole seconds).
struct ImageMeta {
  int w = 0;
  int h = 0;
  int64_t b = 0;
  Time saved;
};

struct ImageCacheOptions {
  std::string dir;                          // the cache folder ("images" in the data folder)
  std::shared_ptr<net::HttpClient> client;  // null: the process-wide client
  const Clock* clock = nullptr;             // null: the system clock
};

// True when the first 512 bytes, lower-cased, begin with "<!doctype html" or
// "<html" or contain "<head" (leading white space is not skipped).
bool looksLikeHTML(std::string_view bytes);

class ImageCache {
 public:
  // Creates the folder (failures ignored) and loads the index; an unreadable
  // or malformed index gives an empty one.
  explicit ImageCache(ImageCacheOptions options);
  // Runs stop().
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  const std::string& dir() const { return dir_; }
  std::string pathFor(const std::string& key) const;  // KEY.img in the folder
  std::string indexFile() const;                      // index.json in the folder

  // In the index, or (outside the lock) as KEY.img on disk.
  bool has(const std::string& key) const EXCLUDES(mu_);
  // The key when the picture is stored; no download, no address check.
  std::optional<std::string> CachedKey(std::string_view address) const EXCLUDES(mu_);
  // The key of the stored picture, downloading it first when needed. Errors:
  // "not an http url", "fetch failed" (a simultaneous download of the same
  // picture did not store it), "empty response", "response was not an image",
  // "image is larger than the cache allows", "could not write to cache", the
  // download's own errors unchanged, and that of `ctx` when it ended while
  // the picture waited for its decode.
  Result<std::string> Fetch(const Context& ctx, const std::string& address) EXCLUDES(mu_);
  // Queues background downloads of the pictures not yet stored (empty and
  // repeated addresses skipped) and returns at once; at most 4 warm downloads
  // run at a time, process-wide. Results and errors are dropped.
  void Warm(const std::vector<std::string>& addresses) EXCLUDES(mu_, warmMu_);
  // The stored bytes; nothing for a key that is not 40 lower-case hex digits
  // or whose file cannot be read.
  std::optional<std::string> Read(std::string_view key) const;
  // Stores bytes already in hand (checked and shrunk like a download).
  Result<std::string> Put(const std::string& address, std::string_view bytes) EXCLUDES(mu_);

  // Empties the folder and the index, in memory and on disk, so every picture
  // is downloaded again on its next request.
  void clear() EXCLUDES(mu_);
  // Cancels the warm downloads (queued ones are dropped) and joins their
  // threads; later Warm calls do nothing. Idempotent.
  void stop() EXCLUDES(warmMu_);

  // For tests: the index entry of a key, warm downloads queued so far, and
  // callers waiting for the download of a key in progress.
  std::optional<ImageMeta> indexEntry(const std::string& key) const EXCLUDES(mu_);
  size_t warmQueued() const EXCLUDES(warmMu_);
  int downloadWaiters(const std::string& key) const { return downloads_.waiters(key); }

 private:
  using Download = Result<std::string>;

  Download download(const Context& ctx, const std::string& address, const std::string& key) EXCLUDES(mu_);
  // Shrinks (its decode sharing decodeSlots() with every other store of the
  // process), writes KEY.img whole and records it; the key or why not.
  Download store(const Context& ctx, const std::string& key, std::string_view body) EXCLUDES(mu_);
  void loadIndex() EXCLUDES(mu_);
  void saveIndex() EXCLUDES(mu_, saveMu_);
  void warmLoop() EXCLUDES(warmMu_);

  const std::string dir_;
  std::shared_ptr<net::HttpClient> ownedClient_;
  net::HttpClient& client_;
  const Clock& clock_;

  mutable SharedMutex mu_;
  std::map<std::string, ImageMeta> index_ GUARDED_BY(mu_);
  Flights<std::string, Download> downloads_;  // one download per key
  Mutex saveMu_;                              // one index save at a time, so the last one written is the newest

  const Context root_;  // warm downloads; cancelled by stop()
  mutable Mutex warmMu_;
  std::deque<std::string> warmQueue_ GUARDED_BY(warmMu_);
  std::set<std::string> warmPending_ GUARDED_BY(warmMu_);  // queued or downloading
  int warmWorkers_ GUARDED_BY(warmMu_) = 0;
  size_t warmQueued_ GUARDED_BY(warmMu_) = 0;
  bool stopped_ GUARDED_BY(warmMu_) = false;
  TaskGroup warmTasks_;
};

}  // namespace pelora::images
