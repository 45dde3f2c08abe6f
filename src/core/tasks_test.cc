// The task group: every task starts at once however many run, workers are
// reused rather than started per task, wait() covers tasks spawned by tasks,
// a closed group refuses new work but finishes what it started, and a task
// that gets no thread is refused as a value.
#include "core/tasks.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(TaskGroupConcurrency, EveryTaskStartsAtOnceAndWorkersAreReused) {
  constexpr int kTasks = 40;
  TaskGroup group(kTasks);
  for (int wave = 0; wave < 3; ++wave) {
    // Each task waits for all the others to have started: it only ends if
    // none of them waits for a free worker.
    std::latch allStarted(kTasks);
    for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(group.spawn([&] { allStarted.arrive_and_wait(); }));
    group.wait();
    EXPECT_EQ(group.running(), 0u);
  }
  EXPECT_EQ(group.workers(), static_cast<size_t>(kTasks));  // the later waves started no thread
}

TEST(TaskGroupConcurrency, WaitCoversTasksSpawnedByTasksAndFewWorkersStayParked) {
  TaskGroup group(2);
  std::atomic<int> done{0};
  std::latch allStarted(8);
  for (int i = 0; i < 4; ++i) {
    group.spawn([&] {
      group.spawn([&] {
        allStarted.arrive_and_wait();
        ++done;
      });
      allStarted.arrive_and_wait();
      ++done;
    });
  }
  group.wait();
  EXPECT_EQ(done, 8);
  // Workers beyond the two kept parked end (they are reaped on the next look).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (group.workers() > 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_LE(group.workers(), 2u);
}

TEST(TaskGroupConcurrency, AClosedGroupRefusesWorkAndFinishesWhatItStarted) {
  std::atomic<bool> ran{false};
  {
    TaskGroup group;
    std::latch release(1);
    ASSERT_TRUE(group.spawn([&] {
      release.wait();
      ran = true;
    }));
    group.close();
    EXPECT_FALSE(group.spawn([] { ADD_FAILURE() << "a closed group ran a task"; }));
    release.count_down();
  }  // the destructor waits for the task
  EXPECT_TRUE(ran);
}

// A thread starter that refuses once `allowed` threads have been started.
ThreadStarter startingAtMost(std::atomic<int>& allowed) {
  return [&allowed](std::function<void()> body) -> Result<std::thread> {
    if (allowed-- <= 0) return fail("no thread for you");
    return std::thread(std::move(body));
  };
}

TEST(TaskGroupConcurrency, ATaskThatGetsNoThreadFailsAsAValueAndTheGroupCarriesOn) {
  std::atomic<int> allowed{1};
  TaskGroup group(0, startingAtMost(allowed));
  std::latch release(1);
  std::atomic<int> ran{0};
  ASSERT_TRUE(group.spawn([&] {
    release.wait();
    ++ran;
  }));
  // The only thread is busy and no other may start: refused, not thrown.
  EXPECT_FALSE(group.spawn([&] { ran += 100; }));
  EXPECT_EQ(group.running(), 1u);
  release.count_down();
  group.wait();  // the refused task is not waited for
  EXPECT_EQ(ran, 1);
  allowed = 1;
  EXPECT_TRUE(group.spawn([&] { ++ran; }));
  group.wait();
  EXPECT_EQ(ran, 2);
}

TEST(TaskGroupConcurrency, HelpersThatCannotStartLeaveTheirShareToTheCaller) {
  for (int threads : {0, 2, 7}) {
    std::atomic<int> allowed{threads};
    TaskGroup group(16, startingAtMost(allowed));
    constexpr size_t kItems = 50;
    std::atomic<size_t> next{0};
    std::vector<std::atomic<int>> done(kItems);
    runWithHelpers(group, 7, [&] {
      for (size_t i = next++; i < kItems; i = next++) ++done[i];
    });
    for (size_t i = 0; i < kItems; ++i) EXPECT_EQ(done[i], 1) << threads << " threads, item " << i;
    EXPECT_EQ(group.running(), 0u);
  }
}

}  // namespace
}  // namespace pelora
