// The hand-over between threads that the backup's reading and the restore's
// decoding rest on: every slot arrives in order and comes back, whatever the
// order in which the two threads get there and however few slots are left at
// the end, and a stop wakes a producer that waits for room.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "platform/threads.h"

namespace {

using bk::win::SlotRing;
using bk::win::Thread;

TEST(SlotRing, HandsEverySlotOverInOrderAndBack) {
  // Two slots and many items: each thread keeps catching the other waiting
  // (a lost wake-up hangs here until the test's time-out), and a slot handed
  // over out of turn shows as a wrong value.
  // A ring of 32 wakes a sleeping consumer only at 8 ready slots, so the
  // last few items arrive through ProducerDone.
  constexpr unsigned kItems = 20003;
  for (const std::size_t slots : {1u, 2u, 4u, 32u}) {
    SlotRing ring(slots);
    ASSERT_TRUE(ring.Ok());
    std::vector<unsigned> values(slots);
    Thread producer;
    ASSERT_TRUE(producer.Start([&] {
      for (unsigned i = 0; i < kItems; ++i) {
        const std::size_t slot = ring.TakeFree();
        if (slot == SlotRing::kStopped) return;
        values[slot] = i;
        ring.PostFull();
      }
      ring.ProducerDone();
    }));
    unsigned received = 0;
    for (; received < kItems; ++received) {
      const std::size_t slot = ring.TakeFull();
      if (values[slot] != received) break;
      if (received % 1000 == 0) ::Sleep(0);  // let the producer fill the ring now and then
      ring.GiveBack();
    }
    ring.Stop();
    producer.Join();
    EXPECT_EQ(received, kItems) << slots << " slots";
  }
}

TEST(SlotRing, StopWakesTheProducerWaitingForRoom) {
  SlotRing ring(1);
  ASSERT_TRUE(ring.Ok());
  std::size_t second = 0;
  Thread producer;
  ASSERT_TRUE(producer.Start([&] {
    if (ring.TakeFree() == SlotRing::kStopped) return;
    ring.PostFull();
    second = ring.TakeFree();  // the only slot is the consumer's: waits
  }));
  ring.TakeFull();
  ::Sleep(50);
  ring.Stop();
  producer.Join();
  EXPECT_EQ(second, SlotRing::kStopped);
}

TEST(Thread, AnExceptionEndsOnlyTheWorkAndJoinReturns) {
  Thread t;
  ASSERT_TRUE(t.Start([] { throw 1; }));
  t.Join();
  bool ran = false;
  ASSERT_TRUE(t.Start([&] { ran = true; }));
  t.Join();
  EXPECT_TRUE(ran);
}

}  // namespace
