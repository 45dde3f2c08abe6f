// Desk loading, the face the desks show to the page: one desk in two waves
// (the direct feeds within the load budget, then Google News and the slow
// feeds in the background, pushed as "category_update"), the stored answer
// with its quiet refresh, loads of one desk shared while they run, LoadAll,
// searches, and the warming of the stories' pictures. Safe for concurrent
// use; background work runs on the owner's TaskGroup under its root context.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/flights.h"
#include "core/records.h"
#include "core/tasks.h"
#include "news/store.h"

namespace pelora::app {

class DeskLoads {
 public:
  struct Hooks {
    // Pushes a background wave's whole desk ("category_update").
    std::function<void(const CategoryResult&)> pushUpdate;
    // Whether pictures are downloaded only when needed (the data saver).
    std::function<bool()> dataSaver;
    // Hands picture addresses to the image cache for background download.
    std::function<void(const std::vector<std::string>&)> warm;
  };

  // `tasks` and `root` belong to the owner, who cancels and joins them at
  // shutdown; both outlive this object's use.
  DeskLoads(news::Store& store, TaskGroup& tasks, const Context& root, Duration loadBudget, Hooks hooks);

  // One desk: shared with a load of the same desk already running; an
  // unknown identifier answers offline with nothing, fetching nothing.
  CategoryResult LoadCategory(const std::string& id, bool force);
  // Every desk but "home" and "live", 4 at a time; a call while one with the
  // same `force` runs shares its answer.
  std::map<std::string, CategoryResult> LoadAll(bool force);
  // A Google News search of the last two days (blank: nothing fetched).
  CategoryResult SearchNews(const std::string& query);

  // For tests: callers waiting for a running LoadAll of `force`.
  int loadAllWaiters(bool force) const { return loadAllFlights_.waiters(force); }

 private:
  CategoryResult loadCategoryInto(const std::string& id, const Category& desk, bool force);
  void backgroundRefresh(const Category& desk);
  void finishCategory(const Category& desk, const std::vector<SourceRef>& sources);
  std::map<std::string, CategoryResult> loadAll(bool force);
  // Hands the pictures of `stories` to the image cache, unless the data saver
  // is on and `always` is not set.
  void warmImages(const std::vector<Article>& stories, bool always = false) const;

  news::Store& store_;
  TaskGroup& tasks_;
  const Context root_;
  const Duration loadBudget_;
  const Hooks hooks_;
  Flights<std::string, CategoryResult> categoryFlights_;                 // desk loads in flight
  Flights<bool, std::map<std::string, CategoryResult>> loadAllFlights_;  // by `force`
};

}  // namespace pelora::app
