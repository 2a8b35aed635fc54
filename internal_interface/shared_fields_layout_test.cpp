// The group reads a few private fields of the record through shared_fields.h beside it. Those
// reads are compiled into the group library, which a host may combine with any library of
// the same major version: the fields must never move.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "internal_interface/shared_fields.h"
#include "netsession.h"

namespace netsession {
namespace {

static_assert(sizeof(void*) == 8, "the offsets below are those of 64-bit platforms");

TEST(SharedFieldsLayoutTest, FieldsTheGroupReadsStayWhereTheyAre) {
  EXPECT_EQ(offsetof(NetSession, state), 0u);
  EXPECT_EQ(offsetof(NetSession, socket), 240u);
  EXPECT_EQ(offsetof(NetSession, deadline), 252u);
  EXPECT_EQ(offsetof(NetSession, nextKeepAlive), 256u);
  EXPECT_EQ(offsetof(NetSession, receivedBytes), 416u);
  EXPECT_EQ(offsetof(NetSession, sendQueue) + offsetof(SendQueue, count), 1049080u);
  // Name lookups: the host text the group reads, and the answer it hands to the attempt.
  EXPECT_EQ(offsetof(NetSession, host), 341u);
  EXPECT_EQ(offsetof(NetSession, lookupAnswerKind), 1100620u);
  EXPECT_EQ(offsetof(NetSession, lookupAddress), 1100624u);
  EXPECT_EQ(offsetof(NetSession, lookupError), 1100628u);
  static_assert(std::is_same_v<decltype(SessionState(nullptr)), int32_t>);
  static_assert(std::is_same_v<decltype(LoadSocket(nullptr)), int32_t>);
  static_assert(std::is_same_v<decltype(Deadline(nullptr)), uint32_t>);
  static_assert(std::is_same_v<decltype(NextKeepAlive(nullptr)), uint32_t>);
  static_assert(std::is_same_v<decltype(ReceivedBytes(nullptr)), uint32_t>);
  static_assert(std::is_same_v<decltype(QueuedPacketCount(nullptr)), uint8_t>);
}

}  // namespace
}  // namespace netsession
