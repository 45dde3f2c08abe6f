#include "app/desk_loads.h"

#include <atomic>

#include "core/memory.h"
#include "core/mutex.h"
#include "core/tasks.h"
#include "core/text.h"
#include "news/catalogue.h"

namespace pelora::app {

namespace {
constexpr size_t kLoadAllAtOnce = 4;  // desks loading together in LoadAll
}  // namespace

DeskLoads::DeskLoads(news::Store& store, TaskGroup& tasks, const Context& root, Duration loadBudget, Hooks hooks)
    : store_(store), tasks_(tasks), root_(root), loadBudget_(loadBudget), hooks_(std::move(hooks)) {}

CategoryResult DeskLoads::LoadCategory(const std::string& id, bool force) {
  const Category* desk = news::findCategory(id);
  if (desk == nullptr) {
    CategoryResult unknown;
    unknown.category = id;
    unknown.offline = true;
    return unknown;
  }
  return categoryFlights_.share(id, [&] { return loadCategoryInto(id, *desk, force); }).value;
}

CategoryResult DeskLoads::loadCategoryInto(const std::string& id, const Category& desk, bool force) {
  if (!force) {
    auto stored = store_.Stale(id);
    if (stored && !stored->articles.empty()) {
      if (!store_.Cached(id).second) tasks_.spawn([this, desk] { backgroundRefresh(desk); });
      CategoryResult result = news::categoryResult(id, *stored);
      warmImages(result.articles);
      return result;
    }
  }
  news::BudgetResult first = store_.FetchBudget(root_, desk, false, loadBudget_);
  if (!first.remaining.empty()) {
    tasks_.spawn([this, desk, remaining = std::move(first.remaining)] { finishCategory(desk, remaining); });
  }
  warmImages(first.result.articles);
  return std::move(first.result);
}

void DeskLoads::backgroundRefresh(const Category& desk) {
  news::BudgetResult all = store_.FetchBudget(root_, desk, false, Duration::zero());
  // Sources are left over only when the context ended early.
  if (!all.remaining.empty()) finishCategory(desk, all.remaining);
}

void DeskLoads::finishCategory(const Category& desk, const std::vector<SourceRef>& sources) {
  CategoryResult result = store_.FetchRemaining(root_, desk, sources);
  if (result.articles.empty()) return;
  warmImages(result.articles);
  if (root_.done()) return;  // shutting down: nobody is listening any more
  if (hooks_.pushUpdate) hooks_.pushUpdate(result);
}

void DeskLoads::warmImages(const std::vector<Article>& stories, bool always) const {
  if (!hooks_.warm || (!always && hooks_.dataSaver && hooks_.dataSaver())) return;
  std::vector<std::string> remotes;
  for (const Article& a : stories) {
    if (a.hasImage) remotes.push_back(a.image);
  }
  if (!remotes.empty()) hooks_.warm(remotes);
}

std::map<std::string, CategoryResult> DeskLoads::LoadAll(bool force) {
  return loadAllFlights_.share(force, [&] { return loadAll(force); }).value;
}

std::map<std::string, CategoryResult> DeskLoads::loadAll(bool force) {
  std::vector<const Category*> desks;
  for (const Category& desk : news::catalogue().categories) {
    if (desk.id != "home" && desk.id != "live") desks.push_back(&desk);
  }
  // Four desks load at once: the calling thread and three helpers take the
  // next desk until none is left (a helper that cannot start leaves its
  // share to the others).
  std::atomic<size_t> next{0};
  Mutex mu;
  std::map<std::string, CategoryResult> answer;
  TaskGroup helpers(0);
  runWithHelpers(helpers, kLoadAllAtOnce - 1, [&] {
    for (size_t i = next++; i < desks.size(); i = next++) {
      CategoryResult result = store_.Fetch(root_, *desks[i], !force);
      MutexLock lock(mu);
      answer[desks[i]->id] = std::move(result);
    }
  });
  // Every desk's feeds were read at once, on threads that have ended: what
  // they freed goes back to the system rather than staying in the arenas.
  releaseFreeMemory();
  return answer;
}

CategoryResult DeskLoads::SearchNews(const std::string& query) {
  const std::string q(text::trimUnicode(query));
  if (q.empty()) {
    CategoryResult blank;
    blank.category = "search";
    return blank;
  }
  CategoryResult result = store_.Fetch(root_, news::searchDesk(q), false);
  warmImages(result.articles, /*always=*/true);  // whatever the data saver says
  return result;
}

}  // namespace pelora::app
