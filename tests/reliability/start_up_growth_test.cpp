// What grows with every member added grows by doubling. The session group and the simulator
// reserve room for one member more with each they add, so an exact fit each time would copy
// the whole vector on every addition: quadratic in the number of members at start-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "event_loop/timer_heap.h"
#include "netsession.h"
#include "netsession_group.h"
#include "tests/support/allocation_counter.h"

namespace reliability {
namespace {

using netsession::test::ThreadAllocations;

TEST(TimerHeapGrowthTest, AddingSlotsOneAtATimeAllocatesLogarithmically) {
  constexpr uint32_t kSlots = 4096;
  netsession::event_loop::TimerHeap heap;
  const uint64_t before = ThreadAllocations();
  // As the owners add theirs: room for the new slot, then its first timer.
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    heap.Reserve(slot + 1);
    heap.Schedule(slot, kSlots - slot);
  }
  const uint64_t allocations = ThreadAllocations() - before;
  // Two vectors (the heap and each slot's place in it), doubling 12 times each to 4096.
  EXPECT_LE(allocations, 2u * 14u);
  EXPECT_EQ(heap.Earliest(), 1u);
  EXPECT_EQ(heap.PopEarliest(), kSlots - 1);
}

TEST(GroupGrowthTest, AddingSessionsOneAtATimeAllocatesOnlyTheirOwnRecords) {
  constexpr int kSessions = 2048;
  std::vector<NetSession*> sessions;
  for (int i = 0; i < kSessions; ++i) {
    sessions.push_back(NETSESSION_Init("127.0.0.1", 1, "aux", "user", "password", 0));
    ASSERT_NE(sessions.back(), nullptr);
  }
  NetSessionGroup* group = NETSESSION_GroupCreate();
  ASSERT_NE(group, nullptr);
  const uint64_t before = ThreadAllocations();
  for (NetSession* session : sessions) ASSERT_EQ(NETSESSION_GroupAdd(group, session, nullptr), 0);
  const uint64_t allocations = ThreadAllocations() - before;
  // Each member's record and its entry in the session-to-slot map, plus what doubles.
  EXPECT_LE(allocations, 2u * kSessions + 100u);
  NETSESSION_GroupDestroy(group);
  for (NetSession* session : sessions) session->Release(session);
}

}  // namespace
}  // namespace reliability
