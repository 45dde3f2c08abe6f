// Slots taken several at a time, in the order the waiters came, and a wait
// that ends with its context.
#include "images/warm_slots.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "images/shrink.h"

namespace pelora::images {
namespace {

template <class F>
void waitFor(F done) {
  while (!done()) std::this_thread::yield();
}

TEST(SlotsConcurrency, WaitersAreServedInTurnEvenWhenALaterOneWouldFit) {
  Slots slots(4);
  ASSERT_TRUE(slots.acquire(Context::background(), 3));
  std::atomic<int> order{0};
  std::atomic<int> bigAt{0}, smallAt{0};
  // The big waiter wants every slot, so the small one cannot be served
  // beside it: the order in which they are served is the order they record.
  std::thread big([&] {
    ASSERT_TRUE(slots.acquire(Context::background(), 4));
    bigAt = ++order;
    slots.release(4);
  });
  waitFor([&] { return slots.waiting() == 1; });
  std::thread small([&] {
    ASSERT_TRUE(slots.acquire(Context::background(), 1));  // one is free, but the big one came first
    smallAt = ++order;
    slots.release(1);
  });
  waitFor([&] { return slots.waiting() == 2 || smallAt != 0; });
  EXPECT_EQ(order.load(), 0);
  slots.release(3);
  big.join();
  small.join();
  EXPECT_EQ(bigAt.load(), 1);
  EXPECT_EQ(smallAt.load(), 2);
  EXPECT_EQ(slots.available(), 4);
}

TEST(SlotsConcurrency, AWaiterWhoseContextEndsLeavesTheQueueToTheNext) {
  Slots slots(2);
  ASSERT_TRUE(slots.acquire(Context::background(), 2));
  const Context first = Context::background().withCancel();
  std::atomic<bool> firstGot{true}, secondGot{false};
  std::thread a([&] { firstGot = slots.acquire(first, 2); });
  waitFor([&] { return slots.waiting() == 1; });
  std::thread b([&] { secondGot = slots.acquire(Context::background(), 1); });
  waitFor([&] { return slots.waiting() == 2; });
  first.cancel();
  a.join();
  EXPECT_FALSE(firstGot.load());
  slots.release(1);
  b.join();
  EXPECT_TRUE(secondGot.load());
  EXPECT_EQ(slots.available(), 0);
  EXPECT_FALSE(slots.acquire(Context::background(), 3)) << "more than there are";
}

TEST(DecodeSlots, ADecodeTakesAMiBASlotAndTheBudgetIsAllOfThem) {
  EXPECT_EQ(decodeSlots().count(), int(kDecodeBudgetBytes / kDecodeSlotBytes));
  EXPECT_EQ(decodeSlotsFor(0), 1);
  EXPECT_EQ(decodeSlotsFor(kDecodeSlotBytes), 1);
  EXPECT_EQ(decodeSlotsFor(kDecodeSlotBytes + 1), 2);
  EXPECT_EQ(decodeSlotsFor(kDecodeBudgetBytes), decodeSlots().count());
}

}  // namespace
}  // namespace pelora::images
