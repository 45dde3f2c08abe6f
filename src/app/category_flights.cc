#include "app/category_flights.h"

#include <exception>
#include <utility>

namespace pelora::app {

std::pair<std::shared_ptr<CategoryFlights::Flight>, bool> CategoryFlights::claimCategory(const std::string& id) {
  MutexLock lock(mu_);
  if (auto it = flights_.find(id); it != flights_.end()) {
    ++it->second->waiters;
    return {it->second, false};
  }
  auto flight = std::make_shared<Flight>();
  flights_.emplace(id, flight);
  return {flight, true};
}

CategoryResult CategoryFlights::awaitCategory(const Flight& flight) {
  return flight.res.get();
}

void CategoryFlights::releaseCategory(const std::string& id, Flight& flight, const CategoryResult& res) {
  int waiters = 0;
  {
    MutexLock lock(mu_);
    flights_.erase(id);
    waiters = flight.waiters;
  }
  // Nobody joins a flight once it has left the table, so without waiters
  // nobody reads its result and the owner's need not be copied.
  flight.done.set_value(waiters > 0 ? res : CategoryResult{});
}

CategoryResult CategoryFlights::share(const std::string& id, const Load& load) {
  auto [flight, owner] = claimCategory(id);
  if (!owner) return awaitCategory(*flight);
  CategoryResult res;
  try {
    res = load();
  } catch (...) {
    // Waiters must not wait forever for an owner that failed.
    {
      MutexLock lock(mu_);
      flights_.erase(id);
    }
    flight->done.set_exception(std::current_exception());
    throw;
  }
  releaseCategory(id, *flight, res);
  return res;
}

int CategoryFlights::waiters(const std::string& id) const {
  MutexLock lock(mu_);
  auto it = flights_.find(id);
  return it == flights_.end() ? 0 : it->second->waiters;
}

size_t CategoryFlights::inFlight() const {
  MutexLock lock(mu_);
  return flights_.size();
}

}  // namespace pelora::app
