/*
 * Checks that a cancel travels from a child to its grandchild, which has its own deadline, and
 * reaches that grandchild's waiter, callback and err() reason while the root stays live. It also
 * checks that a real deadline ends a context, and that FakeClock's sleepers wake on advance or on
 * a cancel.
 */
#include "core/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

TEST(ContextConcurrency, CancellationReachesDerivedContextsAndWaiters) {
  Context root;
  Context child = root.withCancel();
  // The hour-long deadline means waitFor(1h) can only return true because of the cancel.
  Context grandchild = child.withTimeout(1h);
  std::atomic<int> called{0};
  auto sub = grandchild.onCancel([&] { ++called; });
  std::thread waiter([&] { EXPECT_TRUE(grandchild.waitFor(1h)); });
  child.cancel();
  waiter.join();
  EXPECT_TRUE(grandchild.done());
  EXPECT_EQ(grandchild.err(), "context canceled");
  EXPECT_EQ(called, 1);
  // Ends travel only downward.
  EXPECT_FALSE(root.done());
  // Registering on an ended context runs the callback at once.
  auto late = child.onCancel([&] { ++called; });
  EXPECT_EQ(called, 2);
}

TEST(Context, DeadlineEndsTheContext) {
  Context ctx = Context().withTimeout(1ms);
  ctx.wait();
  EXPECT_TRUE(ctx.done());
  EXPECT_EQ(ctx.err(), "context deadline exceeded");
  // A negative timeout puts the deadline in the past, so the context is done at once.
  EXPECT_TRUE(Context().withTimeout(-1s).done());
  EXPECT_FALSE(Context().withTimeout(1h).done());
}

TEST(ClockConcurrency, SleepersWakeWhenTimeIsAdvancedOrTheContextEnds) {
  FakeClock clock(Time::fromUnix(1700000000));
  Context ctx = Context().withCancel();
  std::atomic<bool> ended{true};
  std::thread sleeper([&] { ended = clock.sleep(ctx, 90s); });
  // Without this, advance could run before the sleeper computed its target, and the sleeper would
  // then wait for time that never comes.
  ASSERT_TRUE(clock.awaitSleepers(1));
  clock.advance(60s);
  // 60s plus 30s reaches the 90s target, so sleep reports false.
  clock.advance(30s);
  sleeper.join();
  EXPECT_FALSE(ended);
  // advance moves wall time too: 1700000000 plus 90 seconds.
  EXPECT_EQ(clock.now(), Time::fromUnix(1700000090));

  std::thread cancelled([&] { ended = clock.sleep(ctx, 90s); });
  ASSERT_TRUE(clock.awaitSleepers(1));
  ctx.cancel();
  cancelled.join();
  EXPECT_TRUE(ended);
  // The cancelled wait is still recorded with the length it asked for.
  EXPECT_EQ(clock.sleeps(), (std::vector<Duration>{90s, 90s}));
}

}  // namespace
}  // namespace pelora
