// The timer heap grows by doubling. The session group and the simulator reserve one slot more
// with every member or connection they add, so an exact fit each time would copy the whole
// heap on every addition: quadratic in the number of members at start-up.
#include <gtest/gtest.h>

#include <cstdint>

#include "allocation_counter.h"
#include "event_loop/timer_heap.h"

namespace reliability {
namespace {

TEST(TimerHeapGrowthTest, AddingSlotsOneAtATimeAllocatesLogarithmically) {
  constexpr uint32_t kSlots = 4096;
  netsession::event_loop::TimerHeap heap;
  ArmAllocationCounter();
  // As the owners add theirs: room for the new slot, then its first timer.
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    heap.Reserve(slot + 1);
    heap.Schedule(slot, kSlots - slot);
  }
  const uint64_t allocations = DisarmAllocationCounter();
  // Two vectors (the heap and each slot's place in it), doubling 12 times each to 4096.
  EXPECT_LE(allocations, 2u * 14u);
  EXPECT_EQ(heap.Earliest(), 1u);
  EXPECT_EQ(heap.PopEarliest(), kSlots - 1);
}

}  // namespace
}  // namespace reliability
