#include "news/store.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>

#include "core/files.h"
#include "core/json.h"
#include "core/memory.h"
#include "core/paths.h"
#include "core/records_json.h"
#include "net/curl_client.h"
#include "net/get.h"
#include "news/catalogue.h"
#include "news/source_read.h"

namespace pelora::news {

namespace {

constexpr size_t kLargestDeskFile = 64 * 1024 * 1024;
// After a wave that downloaded more than this, freed memory goes back to the
// system (ordinary waves of a desk read one or two megabytes).
constexpr size_t kLargeWaveBytes = 16 * 1024 * 1024;

// One source's fetch, handed from its task to the waiting wave.
struct Outcome {
  size_t index;
  std::vector<Article> items;
  FeedStatus status;
  size_t bytes = 0;  // downloaded
};

// Room for every outcome of a wave: a task never waits to hand its outcome over.
struct OutcomeQueue {
  Mutex mu;
  CondVar cv;
  std::deque<Outcome> outcomes GUARDED_BY(mu);

  void push(Outcome o) EXCLUDES(mu) {
    {
      MutexLock lock(mu);
      outcomes.push_back(std::move(o));
    }
    cv.notifyAll();
  }
  void wake() EXCLUDES(mu) {
    MutexLock lock(mu);
    cv.notifyAll();
  }
};

}  // namespace

int countOK(const std::vector<FeedStatus>& status) {
  return static_cast<int>(std::count_if(status.begin(), status.end(), [](const FeedStatus& s) { return s.ok; }));
}

CategoryResult categoryResult(const std::string& desk, const CacheEntry& entry) {
  CategoryResult r;
  r.category = desk;
  r.articles = entry.articles;
  r.status = entry.status;
  r.fetched = entry.fetched;
  r.live = countOK(entry.status);
  r.total = static_cast<int>(entry.status.size());
  return r;
}

struct Store::Wave {
  std::vector<Article> articles;
  std::vector<FeedStatus> status;
  std::vector<SourceRef> outstanding;
  size_t bytes = 0;  // downloaded by the sources that answered

  ~Wave() {
    if (bytes > kLargeWaveBytes) releaseFreeMemory();
  }
};

Store::Store(StoreOptions options)
    : options_(std::move(options)),
      client_(options_.client ? options_.client.get() : &net::httpClient()),
      clock_(options_.clock ? *options_.clock : systemClock()),
      lifetime_(Context().withCancel()),
      tasks_(16, options_.startThread) {
  if (options_.dir.empty()) {
    loaded_.count_down();
  } else {
    makeFolders(options_.dir);
    const bool started = tasks_.spawn([this] {
      loadAll();
      loaded_.count_down();
    });
    if (!started) {  // no thread to spare: the files are read here
      loadAll();
      loaded_.count_down();
    }
  }
  if (!options_.dir.empty()) {
    writer_ = std::make_unique<DeskWriter>([this](const std::string& desk) { return fileFor(desk); },
                                           [this](const std::string& desk) { return deskFileText(desk); });
  }
}

Store::~Store() {
  lifetime_.cancel();
  tasks_.wait();
}

std::string Store::fileFor(const std::string& desk) const {
  return joinPath(options_.dir, desk + ".json");
}

void Store::loadAll() {
  if (options_.beforeLoad) options_.beforeLoad();
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(options_.dir, ec);
  if (ec) return;
  std::map<std::string, std::shared_ptr<const CacheEntry>> loaded;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || lifetime_.done()) break;
    if (it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != ".json") continue;
    auto bytes = readFileLimited(it->path().string(), kLargestDeskFile);
    if (!bytes) continue;
    auto entry = json::decodeInPlace<CacheEntry>(*bytes);
    if (!entry || entry->articles.empty()) continue;
    indexDirect(entry->articles, index_);
    loaded[name.substr(0, dot)] = std::make_shared<const CacheEntry>(std::move(*entry));
  }
  WriterLock lock(mu_);
  cache_ = std::move(loaded);
}

std::pair<std::shared_ptr<const CacheEntry>, bool> Store::Cached(const std::string& desk) const {
  auto entry = Stale(desk);
  if (!entry) return {nullptr, false};
  return {entry, clock_.now() - entry->fetched < options_.ttl};
}

std::shared_ptr<const CacheEntry> Store::Stale(const std::string& desk) const {
  loaded_.wait();
  ReaderLock lock(mu_);
  auto it = cache_.find(desk);
  return it == cache_.end() ? nullptr : it->second;
}

size_t Store::size() const {
  loaded_.wait();
  ReaderLock lock(mu_);
  return cache_.size();
}

void Store::Put(const std::string& desk, CacheEntry entry) {
  loaded_.wait();  // a desk stored now is never replaced by its older file
  {
    WriterLock lock(mu_);
    cache_[desk] = std::make_shared<const CacheEntry>(std::move(entry));
  }
  if (writer_) writer_->schedule(desk);
}

void Store::flushDisk() {
  if (writer_) writer_->flush();
}

std::optional<std::string> Store::deskFileText(const std::string& desk) const {
  auto entry = Stale(desk);
  if (!entry || entry->articles.empty()) return std::nullopt;
  return json::toJson(*entry);
}

std::optional<std::string> Store::ResolveDirect(std::string_view headline) const {
  auto found = index().article(headline);
  if (!found) return std::nullopt;
  return found->link;
}

Store::Wave Store::fetchSources(const Context& ctx, const Category& desk, const std::vector<SourceRef>& sources,
                                Duration budget) {
  Wave wave;
  if (sources.empty()) return wave;
  auto queue = std::make_shared<OutcomeQueue>();
  const auto start = clock_.steadyNow();

  for (size_t i = 0; i < sources.size(); ++i) {
    SourceRef source = sources[i];
    // The task's context ends with the call's, with the store, or after the
    // per-source deadline.
    Context taskCtx = clock_.withTimeout(ctx, options_.sourceDeadline);
    // A source's time counts from the wave's start, when every source is
    // started at once, however long its thread takes to come up.
    const bool started = tasks_.spawn([this, queue, source, i, taskCtx, deskId = desk.id, began = start] {
      auto storeGone = lifetime_.onCancel([taskCtx] { taskCtx.cancel(); });
      auto body = net::get(taskCtx, *client_, source->url, net::feedReferer(source->url));
      SourceRead read = readSource(*source, body, clock_.now(), deskId);
      indexDirect(read.items, index_);
      Outcome outcome{i, std::move(read.items), std::move(read.status), body ? body->bytes.size() : 0};
      outcome.status.tookMs = clock_.millisSince(began);
      taskCtx.cancel();  // release the deadline
      const std::string sourceId = source->id;
      queue->push(std::move(outcome));
      if (options_.afterSource) options_.afterSource(sourceId);
    });
    if (!started) {
      // No thread for this source (the store is closing, or the system
      // refused one): it answers as failed at once instead of holding the
      // wave until its budget.
      taskCtx.cancel();
      Outcome refused{i, {}, FeedStatus{source->id, source->name, false, 0, "could not start a task for this source", 0}, 0};
      queue->push(std::move(refused));
    }
  }

  // The wave ends when every source has answered, when the call's context
  // ends, or when the budget (on the store's clock) has passed.
  const Context wait = budget > Duration::zero() ? clock_.withTimeout(ctx, budget) : ctx;
  auto woken = wait.onCancel([queue] { queue->wake(); });
  const std::optional<Clock::SteadyTime> until = wait.deadline();

  std::vector<bool> settled(sources.size(), false);
  size_t remaining = sources.size();
  MutexLock lock(queue->mu);
  while (remaining > 0) {
    if (ctx.done()) break;  // a cancelled call answers what arrived before
    if (!queue->outcomes.empty()) {
      Outcome o = std::move(queue->outcomes.front());
      queue->outcomes.pop_front();
      settled[o.index] = true;
      --remaining;
      wave.bytes += o.bytes;
      if (o.status.ok) {
        wave.articles.insert(wave.articles.end(), std::make_move_iterator(o.items.begin()),
                             std::make_move_iterator(o.items.end()));
      }
      wave.status.push_back(std::move(o.status));
      continue;
    }
    if (wait.done()) break;  // the budget has passed
    if (until) {
      if (!queue->cv.waitUntil(queue->mu, *until) && queue->outcomes.empty()) break;
    } else {
      queue->cv.wait(queue->mu);
    }
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!settled[i]) wave.outstanding.push_back(sources[i]);
  }
  return wave;
}

CategoryResult Store::assemble(const Category& desk, std::vector<Article> articles, std::vector<FeedStatus> status,
                               Clock::SteadyTime start) {
  std::vector<Article> merged = mergeDesk(desk.id, std::move(articles), status, index_);

  CategoryResult result;
  result.category = desk.id;
  result.fetched = clock_.now();
  result.elapsed = clock_.millisSince(start);
  result.live = countOK(status);
  result.total = static_cast<int>(expand(desk).size());
  if (!merged.empty()) {
    result.articles = merged;
    result.status = status;
    Put(desk.id, CacheEntry{std::move(merged), std::move(status), result.fetched});
  } else if (auto stored = Stale(desk.id)) {
    result.articles = stored->articles;
    result.status = stored->status;
    result.fetched = stored->fetched;
    result.fromDisk = true;
    result.offline = true;
  } else {
    // Every source asked failed and nothing is stored: the desk is offline,
    // not merely empty (an answer with sources still pending is not).
    result.offline = !status.empty() && result.live == 0;
    result.status = std::move(status);
  }
  return result;
}

BudgetResult Store::FetchBudget(const Context& ctx, const Category& desk, bool fresh, Duration budget) {
  loaded_.wait();  // the stored desks' headlines are indexed before any fetched one
  if (fresh) {
    if (auto [entry, isFresh] = Cached(desk.id); entry && isFresh) return {categoryResult(desk.id, *entry), {}};
  }
  const auto start = clock_.steadyNow();
  std::vector<SourceRef> setAside, first;
  for (const SourceRef& source : expand(desk)) {
    if (budget > Duration::zero() && isGoogleNewsSource(*source)) {
      setAside.push_back(source);
    } else {
      first.push_back(source);
    }
  }
  Wave wave = fetchSources(ctx, desk, first, budget);
  BudgetResult out;
  out.remaining = std::move(setAside);
  out.remaining.insert(out.remaining.end(), wave.outstanding.begin(), wave.outstanding.end());
  out.result = assemble(desk, std::move(wave.articles), std::move(wave.status), start);
  if (!out.remaining.empty() && !out.result.fromDisk) out.result.offline = false;  // more may come
  return out;
}

CategoryResult Store::Fetch(const Context& ctx, const Category& desk, bool fresh) {
  return FetchBudget(ctx, desk, fresh, Duration::zero()).result;
}

CategoryResult Store::FetchRemaining(const Context& ctx, const Category& desk, const std::vector<SourceRef>& sources) {
  loaded_.wait();
  if (sources.empty()) {
    CategoryResult empty;
    empty.category = desk.id;
    return empty;
  }
  const auto start = clock_.steadyNow();
  Wave wave = fetchSources(ctx, desk, sources, Duration::zero());
  std::vector<Article> articles;
  std::vector<FeedStatus> status;
  if (auto stored = Stale(desk.id)) {
    articles = stored->articles;
    status = stored->status;
  }
  articles.insert(articles.end(), std::make_move_iterator(wave.articles.begin()),
                  std::make_move_iterator(wave.articles.end()));
  status.insert(status.end(), std::make_move_iterator(wave.status.begin()), std::make_move_iterator(wave.status.end()));
  return assemble(desk, std::move(articles), std::move(status), start);
}

}  // namespace pelora::news
