// Flights: one piece of work per key at a time. The first caller for a key
// runs the work (the owner); callers that arrive while it runs wait for it and
// get a copy of its value. Desk loads, picture downloads, refreshes and
// LoadAll calls share their work through it. Safe for concurrent use; the
// lock is held only to look up, enter and remove a flight, never while the
// work runs or while waiting.
#pragma once

#include <exception>
#include <future>
#include <map>
#include <memory>
#include <utility>

#include "core/mutex.h"

namespace pelora {

template <class Key, class Value>
class Flights {
 public:
  struct Shared {
    Value value;
    bool owner = false;  // this caller ran the work
  };

  // Runs `work` unless a flight of `key` is running, in which case waits for
  // that flight. A call after a flight has left the table starts a new one,
  // even if the previous owner has not published its value yet.
  template <class Work>
  Shared share(const Key& key, Work&& work) EXCLUDES(mu_) {
    auto [flight, owner] = claim(key);
    if (!owner) return {flight->result.get(), false};
    Value value;
    try {
      value = work();
    } catch (...) {
      // Waiters must not wait for ever for an owner that failed.
      release(key);
      flight->done.set_exception(std::current_exception());
      throw;
    }
    // Nobody joins a flight once it has left the table, so without waiters
    // nobody reads its value and the owner's need not be copied.
    const int waiters = release(key);
    flight->done.set_value(waiters > 0 ? value : Value{});
    return {std::move(value), true};
  }

  // Flights running, and callers waiting for the flight of `key` (for tests).
  size_t inFlight() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return flights_.size();
  }
  int waiters(const Key& key) const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    auto it = flights_.find(key);
    return it == flights_.end() ? 0 : it->second->waiters;
  }

 private:
  struct Flight {
    std::promise<Value> done;
    std::shared_future<Value> result = done.get_future().share();
    int waiters = 0;  // guarded by the table's mu_
  };

  std::pair<std::shared_ptr<Flight>, bool> claim(const Key& key) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (auto it = flights_.find(key); it != flights_.end()) {
      ++it->second->waiters;
      return {it->second, false};
    }
    auto flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
    return {flight, true};
  }

  // Takes the flight out of the table; answers how many callers joined it.
  int release(const Key& key) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    auto it = flights_.find(key);
    const int waiters = it->second->waiters;
    flights_.erase(it);
    return waiters;
  }

  mutable Mutex mu_;
  std::map<Key, std::shared_ptr<Flight>, std::less<>> flights_ GUARDED_BY(mu_);
};

}  // namespace pelora
