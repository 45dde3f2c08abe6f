#include "images/image_cache.h"

#include <filesystem>
#include <type_traits>
#include <utility>


#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "images/image_key.h"
#include "images/shrink.h"
#include "images/warm_slots.h"
#include "net/curl_client.h"
#include "net/get.h"
#include "net/url.h"

namespace pelora::images {

// The index's JSON form: {"w":0,"h":0,"b":1234,"saved":"2024-03-05T14:30:00+01:00"}.
template <class V, class R>
requires std::same_as<std::remove_const_t<R>, ImageMeta>
void describe(V& v, R& m) {
  v.field("w", m.w);
  v.field("h", m.h);
  v.field("b", m.b);
  v.field("saved", m.saved);
}

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxIndexBytes = 64 * 1024 * 1024;

bool hasWebPrefix(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

bool looksLikeHTML(std::string_view bytes) {
  std::string head(bytes.substr(0, kHtmlSniffBytes));
  for (char& c : head) c = lowerAscii(c);
  return head.starts_with("<!doctype html") || head.starts_with("<html") || head.find("<head") != std::string::npos;
}

ImageCache::ImageCache(ImageCacheOptions options)
    : dir_(std::move(options.dir)),
      ownedClient_(std::move(options.client)),
      client_(ownedClient_ ? *ownedClient_ : net::httpClient()),
      clock_(options.clock ? *options.clock : systemClock()),
      root_(Context::background().withCancel()) {
  if (!dir_.empty()) makeFolders(dir_);
  loadIndex();
}

ImageCache::~ImageCache() {
  stop();
}

std::string ImageCache::pathFor(const std::string& key) const {
  return joinPath(dir_, key + ".img");
}

std::string ImageCache::indexFile() const {
  return joinPath(dir_, "index.json");
}

// ---- index ------------------------------------------------------------------

void ImageCache::loadIndex() {
  auto text = readFileLimited(indexFile(), kMaxIndexBytes);
  if (!text) return;
  auto index = json::decode<std::map<std::string, ImageMeta>>(*text);
  if (!index) return;
  WriterLock lock(mu_);
  index_ = std::move(*index);
}

void ImageCache::saveIndex() {
  // Saves are serialised and each takes its snapshot inside, so the file
  // always ends with the newest index, written whole under a name of its own.
  MutexLock save(saveMu_);
  std::string text;
  {
    ReaderLock lock(mu_);
    text = json::toJson(index_);
  }
  (void)writeFileAtomic(indexFile(), text);  // a failed write waits for the next picture
}

bool ImageCache::has(const std::string& key) const {
  {
    ReaderLock lock(mu_);
    if (index_.contains(key)) return true;
  }
  std::error_code ec;
  return fs::is_regular_file(pathFor(key), ec);
}

std::optional<std::string> ImageCache::CachedKey(std::string_view address) const {
  std::string key = imageKey(address);
  if (!has(key)) return std::nullopt;
  return key;
}

std::optional<ImageMeta> ImageCache::indexEntry(const std::string& key) const {
  ReaderLock lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// ---- storing ----------------------------------------------------------------

Result<std::string> ImageCache::Fetch(const Context& ctx, const std::string& address) {
  if (!hasWebPrefix(address)) return fail("not an http url");
  std::string key = imageKey(address);
  if (has(key)) return key;
  auto shared = downloads_.share(key, [&] { return download(ctx, address, key); });
  if (shared.owner) return std::move(shared.value);
  // A waiter never downloads by itself: it reads what the owner left.
  if (has(key)) return key;
  return fail("fetch failed");
}

ImageCache::Download ImageCache::download(const Context& ctx, const std::string& address, const std::string& key) {
  const Context limited = clock_.withTimeout(ctx, kFetchLimit);
  auto body = net::get(limited, client_, address, net::refererForURL(address));
  if (!body) return fail(body.error());
  const std::string& bytes = body->bytes;
  if (bytes.empty()) return fail("empty response");
  if (looksLikeHTML(bytes)) return fail("response was not an image");
  // The download stops at 6 MiB, so a cut picture always lands here too.
  if (bytes.size() > kMaxImageBytes) return fail("image is larger than the cache allows");
  return store(ctx, key, bytes);
}

Result<std::string> ImageCache::Put(const std::string& address, std::string_view bytes) {
  if (!hasWebPrefix(address)) return fail("not an http url");
  if (bytes.empty()) return fail("empty response");
  std::string key = imageKey(address);
  if (bytes.size() > kMaxImageBytes) return fail("image is larger than the cache allows");
  return store(Context::background(), key, bytes);
}

ImageCache::Download ImageCache::store(const Context& ctx, const std::string& key, std::string_view body) {
  // The decode waits for its share of the process's decode memory (not
  // bounded by the download's time limit); the caller's end ends the wait.
  const auto shrunk = shrinkImage(body, DecodeTurn{decodeSlots(), ctx});
  if (!shrunk) return fail(ctx.err());
  const std::string& data = *shrunk;
  if (data.empty()) return fail("response was not an image");
  // A temporary file of its own, renamed into place: Read never sees half a
  // picture, and a concurrent Put of the same key cannot interleave with it.
  const std::string path = pathFor(key);
  if (!writeFileAtomic(path, data)) return fail("could not write to cache");
  const Time now = clock_.now();
  ImageMeta meta{0, 0, static_cast<int64_t>(data.size()), Time::fromUnix(now.unixSeconds(), 0, now.offsetSeconds())};
  {
    WriterLock lock(mu_);
    // clear() empties the folder under this lock: a picture it removed after
    // the write must not be recorded as stored.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("could not write to cache");
    index_[key] = meta;
  }
  saveIndex();
  return key;
}

std::optional<std::string> ImageCache::Read(std::string_view key) const {
  if (!isImageKey(key)) return std::nullopt;
  // Stored pictures are at most kMaxImageBytes; a larger file is not one of ours.
  auto bytes = readFileLimited(pathFor(std::string(key)), kMaxImageBytes + 1);
  if (!bytes || bytes->size() > kMaxImageBytes) return std::nullopt;
  return std::move(*bytes);
}

void ImageCache::clear() {
  MutexLock save(saveMu_);  // no save in progress can bring the old index back
  WriterLock lock(mu_);
  index_.clear();
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
}

// ---- warming ----------------------------------------------------------------

void ImageCache::Warm(const std::vector<std::string>& addresses) {
  std::set<std::string_view> met;
  for (const std::string& address : addresses) {
    if (address.empty() || !met.insert(address).second) continue;
    if (has(imageKey(address))) continue;
    bool startWorker = false;
    {
      MutexLock lock(warmMu_);
      if (stopped_ || !warmPending_.insert(address).second) continue;
      warmQueue_.push_back(address);
      ++warmQueued_;
      if (warmWorkers_ < kWarmConcurrency) {
        ++warmWorkers_;
        startWorker = true;
      }
    }
    if (startWorker && !warmTasks_.spawn([this] { warmLoop(); })) {
      MutexLock lock(warmMu_);
      --warmWorkers_;
    }
  }
}

void ImageCache::warmLoop() {
  for (;;) {
    std::string address;
    {
      MutexLock lock(warmMu_);
      if (stopped_ || warmQueue_.empty()) {
        --warmWorkers_;
        return;
      }
      address = std::move(warmQueue_.front());
      warmQueue_.pop_front();
    }
    {
      SlotHold slot(warmSlots(), root_);
      if (slot.held()) (void)Fetch(root_, address);
    }
    MutexLock lock(warmMu_);
    warmPending_.erase(address);
  }
}

size_t ImageCache::warmQueued() const {
  MutexLock lock(warmMu_);
  return warmQueued_;
}

void ImageCache::stop() {
  {
    MutexLock lock(warmMu_);
    stopped_ = true;
    warmQueue_.clear();
  }
  root_.cancel();
  warmTasks_.close();
  warmTasks_.wait();
}

}  // namespace pelora::images
