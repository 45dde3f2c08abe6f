// The desk loads in flight, by desk identifier: callers that ask for a desk
// while a load of it runs wait for that load and share its result. Safe for
// concurrent use; the lock is held only to look up, enter and remove a flight,
// never while loading or waiting.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "core/records.h"

namespace pelora::app {

class CategoryFlights {
 public:
  using Load = std::function<CategoryResult()>;

  // The owner of a new flight runs `load`; callers that arrive while it runs
  // get a copy of its result. A call after the flight has been removed starts
  // a new one, even if the previous owner has not published its result yet.
  CategoryResult share(const std::string& id, const Load& load) EXCLUDES(mu_);

  // Loads in flight, and callers waiting for the load of `id` (for tests).
  size_t inFlight() const EXCLUDES(mu_);
  int waiters(const std::string& id) const EXCLUDES(mu_);

 private:
  struct Flight {
    std::promise<CategoryResult> done;
    std::shared_future<CategoryResult> res = done.get_future().share();
    int waiters = 0;  // guarded by the table's mu_
  };

  // Returns the flight of `id` and whether the caller became its owner.
  std::pair<std::shared_ptr<Flight>, bool> claimCategory(const std::string& id) EXCLUDES(mu_);
  static CategoryResult awaitCategory(const Flight& flight);
  void releaseCategory(const std::string& id, Flight& flight, const CategoryResult& res) EXCLUDES(mu_);

  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>> flights_ GUARDED_BY(mu_);
};

}  // namespace pelora::app
