// The task group: every task starts at once however many run, workers are
// reused rather than started per task, wait() covers tasks spawned by tasks,
// and a closed group refuses new work but finishes what it started.
#include "core/tasks.h"

#include <atomic>
#include <chrono>
#include <latch>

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

}  // namespace
}  // namespace pelora
