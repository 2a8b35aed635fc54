// The record's layout is part of the ABI: a host written in C reads the event fields and
// calls the operation table at fixed offsets. Each field must follow the one before it at
// its natural alignment, in the documented order, and a C compiler must agree.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "netsession.h"
#include "tests/unit/layout_c.h"

namespace netsession {
namespace {

// The documented types of the host-visible fields and the operation table.
static_assert(std::is_same_v<decltype(NetSession::state), int32_t>);
// The exact types are pinned because the offset tests see only size and alignment: int32_t and
// uint32_t would pass there alike, yet a host would read a different value.
static_assert(std::is_same_v<decltype(NetSession::lastGroupFrames), int32_t>);
static_assert(std::is_same_v<decltype(NetSession::videoValueA), uint32_t>);
static_assert(std::is_same_v<decltype(NetSession::videoGroupId), uint32_t>);
static_assert(std::is_same_v<decltype(NetSession::videoValueC), uint32_t>);
// One byte followed by a 32-bit field, so three bytes of padding come after it.
static_assert(std::is_same_v<decltype(NetSession::videoFrameByte), uint8_t>);
static_assert(std::is_same_v<decltype(NetSession::dataLength), int32_t>);
static_assert(std::is_same_v<decltype(NetSession::data), unsigned char*>);
static_assert(std::is_same_v<decltype(NetSession::extraData), unsigned char*>);
static_assert(std::is_same_v<decltype(NetSession::serviceFlags), int32_t[6]>);
// The length is part of the type, so changing it fails to compile. It also decides where the
// operation table begins, since the first pointer follows this array after padding.
static_assert(std::is_same_v<decltype(NetSession::deviceInfo), uint8_t[106]>);
// A host calls through these pointers, so parameter types and their order are as binding as the
// offsets. Every one of them is the same size, and a changed signature would go unnoticed by the
// tests below.
static_assert(std::is_same_v<decltype(NetSession::Close), int32_t (*)(NetSession*)>);
static_assert(std::is_same_v<decltype(NetSession::Release), int32_t (*)(NetSession*)>);
static_assert(std::is_same_v<decltype(NetSession::SendAudio),
                             int32_t (*)(NetSession*, const void*, uint32_t)>);
static_assert(std::is_same_v<decltype(NetSession::SendAudioEx),
                             int32_t (*)(NetSession*, uint32_t, uint8_t, uint8_t, uint16_t,
                                         const void*, uint32_t)>);
static_assert(std::is_same_v<decltype(NetSession::SendCtrl),
                             int32_t (*)(NetSession*, uint32_t, const void*, uint32_t)>);
static_assert(std::is_same_v<decltype(NetSession::Process), uint32_t (*)(NetSession*)>);
static_assert(
    std::is_same_v<decltype(NetSession::Wait), int32_t (*)(NetSession*, int32_t, int32_t)>);
// First field of the working state, directly behind the operation table.
static_assert(std::is_same_v<decltype(NetSession::socket), int32_t>);

// The queue's operation table, in its documented order and with its documented signatures.
static_assert(std::is_same_v<decltype(SendQueue::Destroy), void (*)(SendQueue*)>);
static_assert(std::is_same_v<decltype(SendQueue::Push), int32_t (*)(SendQueue*, SendBuffer*)>);
static_assert(std::is_same_v<decltype(SendQueue::Remove), int32_t (*)(SendQueue*, SendBuffer*)>);
static_assert(std::is_same_v<decltype(SendQueue::Clear), void (*)(SendQueue*)>);
static_assert(std::is_same_v<decltype(SendQueue::AcquireBuffer), SendBuffer* (*)(SendQueue*)>);
static_assert(std::is_same_v<decltype(SendQueue::Flush), int32_t (*)(SendQueue*, int32_t)>);
// Eight bits are enough, as the pool checked below has ten buffers.
static_assert(std::is_same_v<decltype(SendQueue::count), uint8_t>);
static_assert(std::is_same_v<decltype(SendBuffer::length), uint32_t>);

// What the packing check needs to know of one field: size and alignment to work out where it
// belongs, offset to compare with that.
struct FieldShape {
  const char* name;
  size_t size;
  size_t alignment;
  size_t offset;  // as this compiler placed it
};

// Field is given explicitly by the macro below, because a type cannot be passed as an ordinary
// argument.
template <typename Field>
FieldShape Shape(const char* name, size_t offset) {
  return {name, sizeof(Field), alignof(Field), offset};
}

// A macro is needed to get the type, the printed name and the offset from one mention of the
// field, so the three cannot disagree. Naming the field inside decltype needs no object.
#define FIELD_SHAPE(record, field) Shape<decltype(record::field)>(#field, offsetof(record, field))

// Each field in turn at the first offset past the one before that its alignment allows.
void ExpectPackedInOrder(const std::vector<FieldShape>& fields) {
  size_t next = 0;
  for (const FieldShape& field : fields) {
    // Rounds next up to a multiple of the alignment. With 8-byte pointers deviceInfo covers bytes
    // 72 to 177, so next is 178, and Close belongs at (178 + 7) / 8 * 8 = 184.
    const size_t expected = (next + field.alignment - 1) / field.alignment * field.alignment;
    EXPECT_EQ(field.offset, expected) << field.name;
    // Goes on from the expected place, not the actual one, so a shift is not absorbed into the
    // calculation. The first name reported is where the layout departs from the list.
    next = expected + field.size;
  }
}

// What a host reads and calls: the event fields, then the operation table.
std::vector<FieldShape> HostVisibleFieldsAndOperations() {
  // The order must match the offset table in layout_c.c entry for entry, because the two are
  // compared by index. A new host-visible field has to be added to both.
  return {
      FIELD_SHAPE(NetSession, state),       FIELD_SHAPE(NetSession, lastGroupFrames),
      FIELD_SHAPE(NetSession, videoValueA), FIELD_SHAPE(NetSession, videoGroupId),
      FIELD_SHAPE(NetSession, videoValueC), FIELD_SHAPE(NetSession, videoFrameByte),
      FIELD_SHAPE(NetSession, dataLength),  FIELD_SHAPE(NetSession, data),
      FIELD_SHAPE(NetSession, extraData),   FIELD_SHAPE(NetSession, serviceFlags),
      FIELD_SHAPE(NetSession, deviceInfo),  FIELD_SHAPE(NetSession, Close),
      FIELD_SHAPE(NetSession, Release),     FIELD_SHAPE(NetSession, SendAudio),
      FIELD_SHAPE(NetSession, SendAudioEx), FIELD_SHAPE(NetSession, SendCtrl),
      FIELD_SHAPE(NetSession, Process),     FIELD_SHAPE(NetSession, Wait),
  };
}

// These fields are checked for order here but are not in the C table. A difference on the C side
// can show only in the total size of the record.
std::vector<FieldShape> WorkingState() {
  return {
      FIELD_SHAPE(NetSession, socket),        FIELD_SHAPE(NetSession, groupId),
      FIELD_SHAPE(NetSession, groupFrames),   FIELD_SHAPE(NetSession, deadline),
      FIELD_SHAPE(NetSession, nextKeepAlive), FIELD_SHAPE(NetSession, userName),
      FIELD_SHAPE(NetSession, credentials),   FIELD_SHAPE(NetSession, streamMode),
      FIELD_SHAPE(NetSession, auxName),       FIELD_SHAPE(NetSession, host),
      FIELD_SHAPE(NetSession, port),          FIELD_SHAPE(NetSession, messageLength),
      FIELD_SHAPE(NetSession, receivedBytes), FIELD_SHAPE(NetSession, rxBuffer),
      FIELD_SHAPE(NetSession, sendQueue),     FIELD_SHAPE(NetSession, audioSequence),
  };
}

TEST(LayoutTest, RecordFieldsFollowEachOtherInOrderAtNaturalAlignment) {
  std::vector<FieldShape> fields = HostVisibleFieldsAndOperations();
  const std::vector<FieldShape> working = WorkingState();
  // Both lists are checked as one run, so the place of socket is worked out from the end of Wait.
  // Checked alone, the working state would be expected to start at offset 0.
  fields.insert(fields.end(), working.begin(), working.end());
  ExpectPackedInOrder(fields);

  // The packing check takes whatever size the compiler reports, so a resized array would still
  // pass it. The array lengths are therefore pinned as plain numbers.
  EXPECT_EQ(sizeof NetSession::rxBuffer, 1048576u);
  EXPECT_EQ(sizeof NetSession::userName, 16u);
  EXPECT_EQ(sizeof NetSession::credentials, 32u);
  EXPECT_EQ(sizeof NetSession::auxName, 32u);
  EXPECT_EQ(sizeof NetSession::host, 64u);
}

TEST(LayoutTest, SendQueueAndBufferFieldsFollowEachOtherInOrder) {
  ExpectPackedInOrder({
      FIELD_SHAPE(SendBuffer, prev),
      FIELD_SHAPE(SendBuffer, next),
      FIELD_SHAPE(SendBuffer, inUse),
      FIELD_SHAPE(SendBuffer, kind),
      FIELD_SHAPE(SendBuffer, length),
      FIELD_SHAPE(SendBuffer, packet),
  });
  // Room for the largest packet of either kind, 5100 payload bytes behind a 20-byte control header
  // or 5084 behind a 36-byte audio header.
  EXPECT_EQ(sizeof SendBuffer::packet, 5120u);
  ExpectPackedInOrder({
      FIELD_SHAPE(SendQueue, head),
      FIELD_SHAPE(SendQueue, tail),
      FIELD_SHAPE(SendQueue, lock),
      FIELD_SHAPE(SendQueue, count),
      FIELD_SHAPE(SendQueue, mediaCount),
      FIELD_SHAPE(SendQueue, sentOffset),
      FIELD_SHAPE(SendQueue, Destroy),
      FIELD_SHAPE(SendQueue, Push),
      FIELD_SHAPE(SendQueue, Remove),
      FIELD_SHAPE(SendQueue, Clear),
      FIELD_SHAPE(SendQueue, AcquireBuffer),
      FIELD_SHAPE(SendQueue, Flush),
      FIELD_SHAPE(SendQueue, pool),
  });
  // Dividing by the size of one element gives the number of buffers without depending on how large
  // each is.
  EXPECT_EQ(sizeof SendQueue::pool / sizeof SendQueue::pool[0], 10u);
}

TEST(LayoutTest, CCompilerSeesTheSameLayout) {
  const std::vector<FieldShape> fields = HostVisibleFieldsAndOperations();
  // Must stop the test on a mismatch: LayoutCFieldOffset does not check its index, and fields[i]
  // would run past the end if the C table were longer.
  ASSERT_EQ(LayoutCFieldCount(), fields.size());
  for (size_t i = 0; i < LayoutCFieldCount(); ++i) {
    EXPECT_EQ(LayoutCFieldOffset(i), fields[i].offset) << fields[i].name;
  }
  // Equal totals also cover what the offsets leave out: the working state, the padding at the end
  // and the buffers inside the queue.
  EXPECT_EQ(LayoutCSessionSize(), sizeof(NetSession));
  EXPECT_EQ(LayoutCSendQueueSize(), sizeof(SendQueue));
  EXPECT_EQ(LayoutCSendBufferSize(), sizeof(SendBuffer));
}

}  // namespace
}  // namespace netsession
