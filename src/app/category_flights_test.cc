// Loads of one desk share a fetch while it runs; a load after it starts anew.
#include "app/category_flights.h"

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "core/records_json.h"

namespace pelora::app {
namespace {

TEST(CategoryFlightsConcurrency, SimultaneousLoadsShareOneFetchAndALaterOneFetchesAgain) {
  CategoryFlights flights;
  std::atomic<int> fetches{0};
  std::latch ownerStarted(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  auto slowLoad = [&] {
    const int n = ++fetches;
    ownerStarted.count_down();
    released.wait();
    CategoryResult r;
    r.category = "world";
    r.live = n;
    r.articles.resize(3);
    return r;
  };

  auto first = std::async(std::launch::async, [&] { return flights.share("world", slowLoad); });
  ownerStarted.wait();
  auto second = std::async(std::launch::async, [&] { return flights.share("world", slowLoad); });
  // Another desk never waits for this one.
  auto tech = [] {
    CategoryResult r;
    r.category = "tech";
    return r;
  };
  EXPECT_EQ(flights.share("tech", tech).category, "tech");
  // Release the owner only once the second caller has joined its flight.
  while (flights.waiters("world") < 1) std::this_thread::yield();
  release.set_value();

  const CategoryResult a = first.get();
  const CategoryResult b = second.get();
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(json::toJson(a), json::toJson(b));
  EXPECT_EQ(flights.inFlight(), 0u);

  const CategoryResult c = flights.share("world", slowLoad);
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(c.live, 2);
}

}  // namespace
}  // namespace pelora::app
