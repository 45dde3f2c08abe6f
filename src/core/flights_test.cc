// Callers of one key share its work while it runs; a call after it starts anew.
#include "core/flights.h"

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(FlightsConcurrency, SimultaneousCallsShareOneRunAndALaterOneRunsAgain) {
  struct Loaded {
    std::string desk;
    int run = 0;
  };
  Flights<std::string, Loaded> flights;
  std::atomic<int> fetches{0};
  std::latch ownerStarted(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  auto slowLoad = [&] {
    const int n = ++fetches;
    ownerStarted.count_down();
    released.wait();
    return Loaded{"world", n};
  };

  auto first = std::async(std::launch::async, [&] { return flights.share("world", slowLoad); });
  ownerStarted.wait();
  auto second = std::async(std::launch::async, [&] { return flights.share("world", slowLoad); });
  // Another desk never waits for this one.
  EXPECT_EQ(flights.share("tech", [] { return Loaded{"tech", 0}; }).value.desk, "tech");
  // Release the owner only once the second caller has joined its flight.
  while (flights.waiters("world") < 1) std::this_thread::yield();
  release.set_value();

  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(fetches, 1);
  EXPECT_TRUE(a.owner);
  EXPECT_FALSE(b.owner);
  EXPECT_EQ(a.value.run, 1);
  EXPECT_EQ(b.value.run, 1);
  EXPECT_EQ(b.value.desk, "world");
  EXPECT_EQ(flights.inFlight(), 0u);

  const auto c = flights.share("world", slowLoad);
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(c.value.run, 2);
}

}  // namespace
}  // namespace pelora
