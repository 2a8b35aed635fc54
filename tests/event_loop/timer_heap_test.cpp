// The timer heap against a plain ordered reference, through every operation in random order.
#include "event_loop/timer_heap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace netsession::event_loop {
namespace {

TEST(TimerHeapTest, PopsInDueOrderThroughSchedulesMovesAndCancels) {
  // With so few slots, many schedules hit a slot that already has a timer and so move it. Dues
  // below 1000 make ties likely too.
  constexpr uint32_t kSlots = 64;
  TimerHeap heap;
  heap.Reserve(kSlots);
  std::map<uint32_t, uint64_t> dueOf;             // the reference: slot -> due
  std::set<std::pair<uint64_t, uint32_t>> order;  // (due, slot)
  // The fixed seed repeats the same operations on each run, so a failure can be reproduced.
  std::mt19937 random(11);
  for (int step = 0; step < 20000; ++step) {
    const auto slot = static_cast<uint32_t>(random() % kSlots);
    const int what = static_cast<int>(random() % 4);
    if (what < 2) {
      const uint64_t due = random() % 1000;
      // The old pair has to leave the set while dueOf still holds the old due, as that is part of
      // its key.
      if (dueOf.contains(slot)) order.erase({dueOf[slot], slot});
      dueOf[slot] = due;
      order.insert({due, slot});
      heap.Schedule(slot, due);
    } else if (what == 2) {
      if (dueOf.contains(slot)) order.erase({dueOf[slot], slot});
      dueOf.erase(slot);
      // Also called for slots without a timer, where Cancel must change nothing.
      heap.Cancel(slot);
    } else if (!order.empty()) {
      const uint64_t earliest = order.begin()->first;
      ASSERT_EQ(heap.Earliest(), earliest);
      const uint32_t popped = heap.PopEarliest();
      ASSERT_EQ(dueOf[popped], earliest) << "ties may come in any order";
      order.erase({earliest, popped});
      dueOf.erase(popped);
    }
    ASSERT_EQ(heap.Empty(), order.empty());
    // Checked after every step; an empty heap reports kNoTimer.
    ASSERT_EQ(heap.Earliest(), order.empty() ? kNoTimer : order.begin()->first);
  }
}

}  // namespace
}  // namespace netsession::event_loop
