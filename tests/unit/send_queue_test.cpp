// The send queue on its fixed pool: slot hand-out, the media drop rule, Clear, Flush against
// the scripted socket, Destroy, and slot hand-out under two threads.
#include "transport/send_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake.h"
#include "platform/platform.h"
#include "tests/unit/start_gate.h"
#include "tests/unit/test_session.h"

namespace netsession {
namespace {

// Exercises the queue inside a session without running the state machine. The fixture's Queue
// acquires a slot, fills it and pushes it; the test then scripts how much the fake socket takes,
// calls Flush, Clear, Remove or Destroy, and compares the links, the counters and the bytes sent.
// Nothing leaves the queue for the socket until Flush is called. After each operation head, tail,
// count, mediaCount, sentOffset and the inUse marks of the slots have to agree with each other.
// The last test drops the script and lets two threads race for slots.
constexpr uint32_t kLength = 100;

// Each test gets a reset fake, a new session and an open socket. The socket is passed to Flush and
// is not stored in the session.
class SendQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, because the session and the socket are then created on the fake in its reset
    // condition.
    fake::Reset();
    session_ = test::CreateDefaultSession();
    ASSERT_NE(session_, nullptr);
    queue_ = &session_->sendQueue;
    socket_ = platform::OpenTcpSocket();
  }

  // Takes a slot, writes a packet into it that no other packet of the test shares, and
  // queues it.
  SendBuffer* Queue(uint8_t kind, uint32_t length = kLength) {
    // With the pool used up this returns nullptr, so tests that use the buffer assert on it first.
    SendBuffer* buffer = queue_->AcquireBuffer(queue_);
    if (buffer == nullptr) {
      ADD_FAILURE() << "no free send buffer";
      return nullptr;
    }
    const uint8_t tag = nextTag_++;
    // Each packet's pattern starts 31 higher than the one before, modulo 256: tag 1 starts at 31,
    // tag 2 at 62. Bytes sent from the wrong packet or the wrong offset therefore fail a
    // comparison.
    for (uint32_t i = 0; i < length; ++i) buffer->packet[i] = static_cast<uint8_t>(tag * 31 + i);
    // Kind and length have to be in place before Push, which counts media and applies the drop
    // rule by kind.
    buffer->kind = kind;
    buffer->length = length;
    EXPECT_EQ(queue_->Push(queue_, buffer), 0);
    return buffer;
  }

  // Sends `bytes` of the head's packet, leaving the rest for later.
  void SendPartOfHead(uint32_t bytes) {
    // Limits one send only. The count must be below the packet's length, and the head must be
    // unsent, or sentOffset would not equal it afterwards.
    fake::ScriptSendAccept(bytes);
    ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
    ASSERT_EQ(queue_->sentOffset, bytes);
  }

  // The distance in the pool array, so it holds only for buffers that came from this queue's pool.
  int Slot(const SendBuffer* buffer) const { return static_cast<int>(buffer - queue_->pool); }

  // The queued buffers from head to tail; checks that prev mirrors next and tail is the last.
  std::vector<SendBuffer*> Queued() const {
    std::vector<SendBuffer*> buffers;
    SendBuffer* previous = nullptr;
    for (SendBuffer* b = queue_->head; b != nullptr; b = b->next) {
      // The list cannot be longer than the pool, so one more link means a loop, which would
      // otherwise never end.
      if (buffers.size() == NETSESSION_SEND_BUFFERS) {
        ADD_FAILURE() << "queue links form a loop";
        break;
      }
      EXPECT_EQ(b->prev, previous) << "slot " << Slot(b);
      EXPECT_EQ(b->inUse, 1) << "slot " << Slot(b);
      buffers.push_back(b);
      previous = b;
    }
    // In an empty queue previous is still null, so tail has to be null as well.
    EXPECT_EQ(queue_->tail, previous);
    return buffers;
  }

  // The range includes from and excludes to.
  static std::vector<uint8_t> PacketBytes(const SendBuffer* buffer, uint32_t from, uint32_t to) {
    return {buffer->packet + from, buffer->packet + to};
  }

  // Owns the session and with it the queue that queue_ points into.
  test::SessionPtr session_;
  SendQueue* queue_ = nullptr;
  int32_t socket_ = -1;
  uint8_t nextTag_ = 1;
};

// ---- Slots.

TEST_F(SendQueueTest, SlotsAreHandedOutInOrderAndASentSlotComesBackFirst) {
  SendBuffer* first = Queue(KIND_CONTROL);
  SendBuffer* second = Queue(KIND_CONTROL);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Slot(first), 0);
  EXPECT_EQ(Slot(second), 1);

  // One Flush completes one packet, so slot 0 becomes free while slot 1 stays queued.
  ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
  EXPECT_EQ(first->inUse, 0);

  SendBuffer* third = Queue(KIND_CONTROL);
  ASSERT_NE(third, nullptr);
  // The lowest free slot is taken again, yet the packet in slot 0 now stands behind the one in
  // slot 1: sending order comes from the links and not from the position in the pool.
  EXPECT_EQ(Slot(third), 0);
  EXPECT_EQ(Queued(), (std::vector<SendBuffer*>{second, third}));
}

// AcquireBuffer marks the slot at once. If only Push did, the second call here would return slot 0
// again and two packets would share it.
TEST_F(SendQueueTest, AcquiredSlotIsTakenBeforeItIsPushed) {
  SendBuffer* first = queue_->AcquireBuffer(queue_);
  SendBuffer* second = queue_->AcquireBuffer(queue_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Slot(first), 0);
  EXPECT_EQ(Slot(second), 1);
  EXPECT_EQ(first->inUse, 1);
  // count covers pushed packets only; the two acquired slots do not show in it yet.
  EXPECT_EQ(queue_->count, 0);
  for (SendBuffer* buffer : {first, second}) {
    buffer->kind = KIND_CONTROL;
    buffer->length = 20;
    queue_->Push(queue_, buffer);
  }
  EXPECT_EQ(queue_->count, 2);
}

TEST_F(SendQueueTest, TenQueuedControlPacketsExhaustThePool) {
  for (int i = 0; i < NETSESSION_SEND_BUFFERS; ++i) {
    SendBuffer* buffer = Queue(KIND_CONTROL);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Slot(buffer), i);
  }
  EXPECT_EQ(queue_->count, 10);
  EXPECT_EQ(queue_->mediaCount, 0u);
  // A full pool gives nullptr; no queued control packet is thrown out to make room.
  EXPECT_EQ(queue_->AcquireBuffer(queue_), nullptr);

  ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
  SendBuffer* freed = Queue(KIND_CONTROL);
  ASSERT_NE(freed, nullptr);
  EXPECT_EQ(Slot(freed), 0);
  EXPECT_EQ(queue_->count, 10);
}

// ---- The media drop rule.

struct MediaDropCase {
  const char* name;
  const char* queuedKinds;  // 'M' media, 'C' control, head first
  // When set, 10 bytes of the first packet are sent before the new one is pushed.
  bool headPartlySent;
  uint8_t newKind;
  std::vector<int> kept;  // indices into queuedKinds still queued, in order, before the new one
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const MediaDropCase& c, std::ostream* out) {
  *out << c.name;
}

// When a media packet is pushed behind four others, the oldest one that has not begun to go out is
// dropped. In CMCMMM the media stand at 1, 3, 4 and 5, so index 1 goes. In MMMM with a partly sent
// head, index 0 must be finished, so index 1 goes instead. Nine controls and one media packet fill
// all ten slots with no drop.
const MediaDropCase kMediaDropCases[] = {
    {"ThreeMediaAndAFourthDropNothing", "MMM", false, KIND_MEDIA, {0, 1, 2}},
    {"FifthMediaDropsTheOldestAndKeepsControls", "CMCMMM", false, KIND_MEDIA, {0, 2, 3, 4, 5}},
    {"UnsentMediaHeadIsTheOneDropped", "MMMM", false, KIND_MEDIA, {1, 2, 3}},
    {"PartlySentMediaHeadIsKept", "MMMM", true, KIND_MEDIA, {0, 2, 3}},
    {"PartlySentControlHeadIsKept", "CMMMM", true, KIND_MEDIA, {0, 2, 3, 4}},
    {"ControlPacketDropsNoMedia", "MMMM", false, KIND_CONTROL, {0, 1, 2, 3}},
    {"ControlPacketsAreNeverDropped", "CCCCCCCCC", false, KIND_MEDIA, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
};

class MediaDropTest : public SendQueueTest, public ::testing::WithParamInterface<MediaDropCase> {};

TEST_P(MediaDropTest, PushKeepsAtMostFourUnsentMedia) {
  const MediaDropCase& c = GetParam();
  std::vector<SendBuffer*> queued;
  for (const char* kind = c.queuedKinds; *kind != '\0'; ++kind) {
    queued.push_back(Queue(static_cast<uint8_t>(*kind == 'M' ? KIND_MEDIA : KIND_CONTROL)));
    ASSERT_NE(queued.back(), nullptr);
  }
  const uint32_t sentOffset = c.headPartlySent ? 10 : 0;
  // Has to follow the filling loop and precede the new push, since the drop rule looks at the
  // head's progress at the time of the push.
  if (c.headPartlySent) SendPartOfHead(sentOffset);

  SendBuffer* added = Queue(c.newKind);
  ASSERT_NE(added, nullptr);

  std::vector<SendBuffer*> expected;
  // Starts with the new packet itself; the loop adds the media packets that were kept.
  uint32_t expectedMedia = c.newKind == KIND_MEDIA ? 1 : 0;
  for (int index : c.kept) {
    expected.push_back(queued[index]);
    if (queued[index]->kind == KIND_MEDIA) ++expectedMedia;
  }
  expected.push_back(added);
  EXPECT_EQ(Queued(), expected);
  EXPECT_EQ(static_cast<size_t>(queue_->count), expected.size());
  EXPECT_EQ(queue_->mediaCount, expectedMedia);
  // A drop behind the head, or no drop, must not disturb how far the head has been sent.
  EXPECT_EQ(queue_->sentOffset, sentOffset);
  for (size_t i = 0; i < queued.size(); ++i) {
    const bool kept = std::find(c.kept.begin(), c.kept.end(), static_cast<int>(i)) != c.kept.end();
    if (!kept) {
      // The new packet acquired its slot before Push dropped one, so the dropped packet's slot has
      // not been reused and still shows as free.
      EXPECT_EQ(queued[i]->inUse, 0) << "dropped packet " << i << " still holds its slot";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaDropTest, ::testing::ValuesIn(kMediaDropCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Clear.

struct HeadKindCase {
  const char* name;
  uint8_t kind;
};

void PrintTo(const HeadKindCase& c, std::ostream* out) {
  *out << c.name << " head";
}

class ClearPartlySentTest : public SendQueueTest,
                            public ::testing::WithParamInterface<HeadKindCase> {};

// Once part of a packet is on the stream the rest has to follow, or the peer would take the next
// packet's bytes for it. Clear therefore keeps a started head, of either kind, and frees
// everything behind it.
TEST_P(ClearPartlySentTest, KeepsOnlyTheHeadAndItsProgress) {
  SendBuffer* head = Queue(GetParam().kind);
  Queue(KIND_CONTROL);
  Queue(KIND_MEDIA);
  Queue(KIND_CONTROL);
  ASSERT_NE(head, nullptr);
  SendPartOfHead(10);

  queue_->Clear(queue_);
  EXPECT_EQ(Queued(), std::vector<SendBuffer*>{head});
  EXPECT_EQ(queue_->count, 1);
  EXPECT_EQ(queue_->sentOffset, 10u);
  // The media packet queued behind the head is gone from the count, so 1 can only be the head
  // itself.
  EXPECT_EQ(queue_->mediaCount, GetParam().kind == KIND_MEDIA ? 1u : 0u);
  // The head holds slot 0, the three cleared packets slots 1 to 3.
  for (int slot = 1; slot < 4; ++slot) EXPECT_EQ(queue_->pool[slot].inUse, 0) << slot;

  // The next Flush goes on with that packet where it stopped.
  ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
  // Asks for 90 of the 100 bytes, starting at the kept offset.
  EXPECT_EQ(fake::Calls().back().argument, kLength - 10);
  EXPECT_EQ(fake::Sent(socket_), PacketBytes(head, 0, kLength));
  EXPECT_EQ(queue_->head, nullptr);
  EXPECT_EQ(queue_->sentOffset, 0u);
}

INSTANTIATE_TEST_SUITE_P(HeadKinds, ClearPartlySentTest,
                         ::testing::Values(HeadKindCase{"Media", KIND_MEDIA},
                                           HeadKindCase{"Control", KIND_CONTROL}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// With sentOffset 0 not even the head is kept, since none of its bytes are on the stream.
TEST_F(SendQueueTest, ClearWithNothingSentEmptiesTheQueue) {
  Queue(KIND_MEDIA);
  Queue(KIND_CONTROL);
  Queue(KIND_MEDIA);
  queue_->Clear(queue_);
  EXPECT_EQ(queue_->head, nullptr);
  EXPECT_EQ(queue_->tail, nullptr);
  EXPECT_EQ(queue_->count, 0);
  EXPECT_EQ(queue_->mediaCount, 0u);
  EXPECT_EQ(queue_->sentOffset, 0u);
  for (const SendBuffer& buffer : queue_->pool) EXPECT_EQ(buffer.inUse, 0);
  // Clear discards packets and does not try to send them.
  EXPECT_EQ(fake::CountCalls("send"), 0);

  queue_->Clear(queue_);  // clearing an empty queue is harmless
  EXPECT_EQ(queue_->count, 0);
}

// ---- Flush.

TEST_F(SendQueueTest, FlushOnEmptyQueueSendsNothing) {
  EXPECT_EQ(queue_->Flush(queue_, socket_), 0);
  // Flush does not touch the socket when there is no head.
  EXPECT_EQ(fake::CountCalls("send"), 0);
}

TEST_F(SendQueueTest, FlushSendsTheRestOfAPartlySentHeadAndStopsThere) {
  SendBuffer* first = Queue(KIND_CONTROL);
  SendBuffer* second = Queue(KIND_CONTROL);
  ASSERT_NE(first, nullptr);

  // The first Flush offers all 100 bytes and the socket takes 30; the second offers the remaining
  // 70.
  fake::ScriptSendAccept(30);
  ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
  EXPECT_EQ(fake::Calls().back().argument, kLength);
  EXPECT_EQ(queue_->sentOffset, 30u);
  EXPECT_EQ(queue_->head, first);
  EXPECT_EQ(queue_->count, 2);

  ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
  EXPECT_EQ(fake::Calls().back().argument, kLength - 30);
  // The offset belongs to the head, so it goes back to 0 when the next packet moves up.
  EXPECT_EQ(queue_->sentOffset, 0u);
  EXPECT_EQ(Queued(), std::vector<SendBuffer*>{second});
  EXPECT_EQ(first->inUse, 0);
  // Exactly the first packet went out: the second waits for a later Flush.
  EXPECT_EQ(fake::Sent(socket_), PacketBytes(first, 0, kLength));
  EXPECT_EQ(fake::CountCalls("send"), 2);
}

// The socket would accept both packets, but Flush makes one send call and leaves the second packet
// for the next call.
TEST_F(SendQueueTest, FlushCompletesAtMostOnePacket) {
  Queue(KIND_CONTROL);
  SendBuffer* second = Queue(KIND_MEDIA);
  ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
  EXPECT_EQ(fake::CountCalls("send"), 1);
  EXPECT_EQ(Queued(), std::vector<SendBuffer*>{second});
  EXPECT_EQ(queue_->mediaCount, 1u);
}

// A send that accepts 0 bytes is not an error: Flush returns 0 and the same packet is offered
// again later.
TEST_F(SendQueueTest, SendTakingNothingLeavesTheQueueAsItWas) {
  SendBuffer* head = Queue(KIND_CONTROL);
  fake::ScriptSendAccept(0);
  EXPECT_EQ(queue_->Flush(queue_, socket_), 0);
  EXPECT_EQ(queue_->head, head);
  EXPECT_EQ(queue_->sentOffset, 0u);
  EXPECT_EQ(queue_->count, 1);
}

struct FlushErrorCase {
  int32_t error;
  int32_t result;
};

void PrintTo(const FlushErrorCase& c, std::ostream* out) {
  *out << "send error " << c.error;
}

class FlushErrorTest : public SendQueueTest,
                       public ::testing::WithParamInterface<FlushErrorCase> {};

// Both kinds of error, the passing ones that give 0 and the fatal ones that give -1, must leave
// the packet and its offset untouched. It is run with an unsent head and with one that is 25 bytes
// in.
TEST_P(FlushErrorTest, FailedSendLeavesTheQueueAsItWas) {
  for (uint32_t alreadySent : {0u, 25u}) {
    SCOPED_TRACE("already sent " + std::to_string(alreadySent));
    SendBuffer* head = Queue(KIND_MEDIA);
    SendBuffer* next = Queue(KIND_CONTROL);
    ASSERT_NE(head, nullptr);
    if (alreadySent != 0) SendPartOfHead(alreadySent);

    fake::ScriptSendError(GetParam().error);
    EXPECT_EQ(queue_->Flush(queue_, socket_), GetParam().result);
    EXPECT_EQ(Queued(), (std::vector<SendBuffer*>{head, next}));
    EXPECT_EQ(queue_->sentOffset, alreadySent);
    EXPECT_EQ(queue_->count, 2);
    EXPECT_EQ(queue_->mediaCount, 1u);

    // Nothing was lost: the next Flush asks for exactly the unsent rest.
    ASSERT_EQ(queue_->Flush(queue_, socket_), 0);
    // 100 bytes in the first round, 75 in the second.
    EXPECT_EQ(fake::Calls().back().argument, kLength - alreadySent);
    EXPECT_EQ(Queued(), std::vector<SendBuffer*>{next});
    // Only the unsent control packet is left, so Clear empties the queue and the next round starts
    // from nothing.
    queue_->Clear(queue_);
  }
}

// Would-block and interrupted mean only that nothing could be sent now, so Flush returns 0. The
// other errors end the connection's use and give -1.
INSTANTIATE_TEST_SUITE_P(Errors, FlushErrorTest,
                         ::testing::Values(FlushErrorCase{platform::kErrWouldBlock, 0},
                                           FlushErrorCase{platform::kErrInterrupted, 0},
                                           FlushErrorCase{platform::kErrConnReset, -1},
                                           FlushErrorCase{platform::kErrTimedOut, -1},
                                           FlushErrorCase{platform::kErrNotSocket, -1}),
                         [](const auto& testCase) { return std::to_string(testCase.param.error); });

// ---- Remove and Destroy.

TEST_F(SendQueueTest, RemoveUnlinksAnyBufferAndLeavesSentOffsetAlone) {
  SendBuffer* first = Queue(KIND_CONTROL);
  SendBuffer* middle = Queue(KIND_MEDIA);
  SendBuffer* last = Queue(KIND_MEDIA);
  ASSERT_NE(last, nullptr);
  // Gives sentOffset a value other than 0, so that a Remove which resets it would be noticed.
  SendPartOfHead(10);
  {
    // Remove is called with the queue's lock held by the caller, unlike Push, Flush and Clear in
    // these tests.
    platform::LockGuard hold(&queue_->lock);
    EXPECT_EQ(queue_->Remove(queue_, middle), 0);
  }
  EXPECT_EQ(Queued(), (std::vector<SendBuffer*>{first, last}));
  EXPECT_EQ(middle->inUse, 0);
  EXPECT_EQ(queue_->count, 2);
  EXPECT_EQ(queue_->mediaCount, 1u);
  {
    platform::LockGuard hold(&queue_->lock);
    // Taking out the last packet has to move tail back to the first, which Queued checks.
    EXPECT_EQ(queue_->Remove(queue_, last), 0);
  }
  EXPECT_EQ(Queued(), std::vector<SendBuffer*>{first});
  EXPECT_EQ(queue_->mediaCount, 0u);
  // Neither removed packet was the head, so the progress of the head still counts.
  EXPECT_EQ(queue_->sentOffset, 10u);
}

// Unlike Clear, Destroy does not spare a partly sent head: all four slots are freed and the offset
// goes back to 0.
TEST_F(SendQueueTest, DestroyFreesEveryQueuedBuffer) {
  Queue(KIND_MEDIA);
  Queue(KIND_CONTROL);
  Queue(KIND_MEDIA);
  Queue(KIND_CONTROL);
  SendPartOfHead(10);

  queue_->Destroy(queue_);
  EXPECT_EQ(queue_->head, nullptr);
  EXPECT_EQ(queue_->tail, nullptr);
  EXPECT_EQ(queue_->count, 0);
  EXPECT_EQ(queue_->mediaCount, 0u);
  EXPECT_EQ(queue_->sentOffset, 0u);
  for (const SendBuffer& buffer : queue_->pool) EXPECT_EQ(buffer.inUse, 0);

  // Releasing the session destroys the queue again; give it a live lock to delete.
  InitSendQueue(queue_);
}

// ---- Two threads.

TEST_F(SendQueueTest, TwoThreadsAcquiringAndPushingNeverShareASlot) {
  constexpr int kRounds = 300;
  // Two threads with five packets each use the ten slots exactly, so a slot handed out twice or
  // lost shows up in the counts below.
  constexpr int kPerThread = NETSESSION_SEND_BUFFERS / 2;
  for (int round = 0; round < kRounds; ++round) {
    // Each thread appends only to its own vector, so these need no lock; they are read after both
    // joins.
    std::array<std::vector<SendBuffer*>, 2> taken;
    // A gate opens once, so each round needs a new one.
    test::StartGate start(2);
    auto fill = [&](int thread) {
      start.ArriveAndWait();
      for (int i = 0; i < kPerThread; ++i) {
        SendBuffer* buffer = queue_->AcquireBuffer(queue_);
        // Not reported from the thread: a missing buffer makes the total below fall short of 10.
        if (buffer == nullptr) continue;
        buffer->kind = KIND_CONTROL;
        buffer->length = 20;
        buffer->packet[0] = static_cast<uint8_t>(thread);
        queue_->Push(queue_, buffer);
        taken[thread].push_back(buffer);
      }
    };
    std::thread first(fill, 0);
    std::thread second(fill, 1);
    first.join();
    second.join();

    std::set<SendBuffer*> distinct(taken[0].begin(), taken[0].end());
    distinct.insert(taken[1].begin(), taken[1].end());
    ASSERT_EQ(taken[0].size() + taken[1].size(), 10u) << "round " << round;
    // The total counts the successful calls and the set counts different slots. A slot given to
    // both threads would leave fewer than 10 in the set.
    ASSERT_EQ(distinct.size(), 10u) << "round " << round;
    ASSERT_EQ(queue_->count, 10) << "round " << round;
    const std::vector<SendBuffer*> queued = Queued();
    // The links must hold the same ten buffers, so no Push was lost when two threads changed the
    // tail together.
    ASSERT_EQ(std::set<SendBuffer*>(queued.begin(), queued.end()), distinct) << "round " << round;
    // None of the packets has begun to go out, so this frees all ten slots for the next round.
    queue_->Clear(queue_);
  }
}

}  // namespace
}  // namespace netsession
