// The host's commands: SendCtrl, SendAudio and SendAudioEx.
#include <set>
#include <thread>

#include "internal_interface/shared_fields.h"
#include "platform/platform.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

// Drives the three senders on a logged-in session over a fake socket and checks the return code,
// the bytes sent, the queue count and the audio counter. Op selects the sender, so one test body
// can serve all three: Send makes the call, and ExpectedCtrl or ExpectedAudio builds the packet to
// compare with. HostCommandTest brings the session online and marks the sent stream before a test
// body runs, so SentSinceMark leaves out the login traffic. Tests that need another starting
// state, before login or without talk, use SessionTest directly.
enum class Op { kCtrl, kAudio, kAudioEx };

const char* Name(Op op) {
  switch (op) {
    case Op::kCtrl:
      return "Ctrl";
    case Op::kAudio:
      return "Audio";
    case Op::kAudioEx:
      return "AudioEx";
  }
  return "";
}

constexpr uint32_t kHostCommand = FourCC("HOST");
// The eight bytes of these four values all differ, so a swapped byte order or two exchanged fields
// cannot pass the comparison.
constexpr uint32_t kExFormat = 0x0A0B0C0D;
constexpr uint8_t kExParam1 = 0x51;
constexpr uint8_t kExParam2 = 0x52;
constexpr uint16_t kExParam3 = 0x5354;

// Payload bytes for any length the limits allow, and a little more.
const Bytes& PayloadSource() {
  static const Bytes bytes = [] {
    Bytes b(6000);
    // The values run 3, 10, 17 and so on, modulo 256. As 7 is odd they repeat only after 256
    // bytes, so a payload copied from a wrong offset shows up unless it is off by a multiple of
    // 256.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
  }();
  return bytes;
}

// The operation is read from session but called with target, so a test can pass a null target
// through a valid function pointer. Lengths beyond the 6000 source bytes may be given only where
// the sender must refuse them before it reads the payload.
int32_t Send(NetSession* session, NetSession* target, Op op, uint32_t length) {
  const uint8_t* payload = PayloadSource().data();
  switch (op) {
    case Op::kCtrl:
      return session->SendCtrl(target, kHostCommand, payload, length);
    case Op::kAudio:
      return session->SendAudio(target, payload, length);
    case Op::kAudioEx:
      return session->SendAudioEx(target, kExFormat, kExParam1, kExParam2, kExParam3, payload,
                                  length);
  }
  return 0;
}

// The audio packet as it must look: fields the sender does not take are zero.
Bytes ExpectedAudio(Op op, uint32_t sequence, uint32_t length) {
  using namespace format;
  Bytes packet = RawMessage(kMagicAudi, kAudioHeaderLength, length);
  wire::Put32(&packet[kAudioOffSequence], sequence);
  if (op == Op::kAudioEx) {
    wire::Put32(&packet[kAudioOffFormat], kExFormat);
    packet[kAudioOffParam1] = kExParam1;
    packet[kAudioOffParam2] = kExParam2;
    wire::Put16(&packet[kAudioOffParam3], kExParam3);
  }
  std::copy_n(PayloadSource().begin(), length, packet.begin() + kAudioHeaderLength);
  return packet;
}

Bytes ExpectedCtrl(uint32_t length) {
  return CtrlMessage(kHostCommand, Bytes(PayloadSource().begin(),
                                         PayloadSource().begin() + static_cast<ptrdiff_t>(length)));
}

std::vector<uint32_t> AudioSequences(const Bytes& stream) {
  std::vector<uint32_t> sequences;
  for (const Packet& p : SplitPackets(stream)) {
    // The size test keeps the read of the sequence field inside a packet that was cut short.
    // Control packets, such as those from FillPool, are skipped.
    if (p.magic == format::kMagicAudi && p.bytes.size() >= format::kAudioHeaderLength) {
      sequences.push_back(wire::Get32(&p.bytes[format::kAudioOffSequence]));
    }
  }
  return sequences;
}

class HostCommandTest : public SessionTest {
 public:
  void SetUp() override {
    SessionTest::SetUp();
    GoOnlineAndIdle();
    SoilSendBuffers();
    // The mark comes last, so anything the steps above send stays out of SentSinceMark.
    MarkSent();
  }

  int32_t Send(Op op, uint32_t length) { return test::Send(session, session, op, length); }

  // Ten control packets that the socket does not take.
  void FillPool() {
    for (int i = 0; i < NETSESSION_SEND_BUFFERS; ++i) {
      // One scripted refusal is used up by each send, so it is set again in every round. SendCtrl
      // still returns 0 when the socket takes nothing: the packet simply stays queued and holds
      // its buffer.
      fake::ScriptSendAccept(0);
      ASSERT_EQ(session->SendCtrl(session, FourCC("FILL"), nullptr, 0), 0);
    }
  }

  void DrainQueue() {
    SendQueue* queue = &session->sendQueue;
    // One Flush sends at most one packet, so a full pool needs at least ten calls. The bound of
    // twice that ends the loop if the queue never empties, and the check after it then fails.
    for (int i = 0; i < 2 * NETSESSION_SEND_BUFFERS && queue->count != 0; ++i) {
      ASSERT_EQ(queue->Flush(queue, session->socket), 0);
    }
    ASSERT_EQ(queue->count, 0);
  }
};

// ---- Limits

struct LimitCase {
  Op op;
  uint32_t length;
  int32_t result;
};

// Joins sender and length, as in Ctrl5100. Test names must be unique within a suite, so a sender
// and length pair can appear only once in the list.
struct LimitCaseName {
  std::string operator()(const ::testing::TestParamInfo<LimitCase>& instance) const {
    return std::string(Name(instance.param.op)) + std::to_string(instance.param.length);
  }
};

class LimitTest : public HostCommandTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, LargestPacketFillsOneBuffer) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(Send(c.op, c.length), c.result);
  // A refused command must leave no trace: nothing sent, nothing queued, no number used. The
  // return also keeps a length such as 0xFFFFFFFF from reaching the Expected functions, which
  // would copy far past the payload source.
  if (c.result != 0) {
    EXPECT_EQ(SentSinceMark(), Bytes{});
    EXPECT_EQ(session->sendQueue.count, 0);
    EXPECT_EQ(session->audioSequence, 0u);
    return;
  }
  Bytes expected = c.op == Op::kCtrl ? ExpectedCtrl(c.length) : ExpectedAudio(c.op, 0, c.length);
  EXPECT_EQ(SentSinceMark(), expected);
}

// The largest payload plus its header is 5120 bytes: 5100 + 20 for control, 5084 + 36 for audio.
// The huge lengths catch a limit test that adds the header first in 32 bits: 0xFFFFFFFF + 20 wraps
// to 19 and 0xFFFFFFFB + 36 to 31, and both would seem to fit. 0x80000000 catches a signed
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LimitTest,
    ::testing::Values(LimitCase{Op::kCtrl, 5100, 0}, LimitCase{Op::kCtrl, 5101, -4},
                      LimitCase{Op::kCtrl, 0, 0}, LimitCase{Op::kCtrl, 0xFFFFFFFF, -4},
                      LimitCase{Op::kCtrl, 0x80000000, -4}, LimitCase{Op::kAudio, 5084, 0},
                      LimitCase{Op::kAudio, 5085, -4}, LimitCase{Op::kAudio, 0, 0},
                      LimitCase{Op::kAudio, 0xFFFFFFFF, -4}, LimitCase{Op::kAudioEx, 5084, 0},
                      LimitCase{Op::kAudioEx, 5085, -4}, LimitCase{Op::kAudioEx, 0, 0},
                      LimitCase{Op::kAudioEx, 0xFFFFFFFB, -4}),
    LimitCaseName());

TEST_F(HostCommandTest, PacketSizesAtTheLimits) {
  ASSERT_EQ(Send(Op::kCtrl, 5100), 0);
  ASSERT_EQ(Send(Op::kAudio, 5084), 0);
  ASSERT_EQ(Send(Op::kCtrl, 0), 0);
  ASSERT_EQ(Send(Op::kAudioEx, 0), 0);
  std::vector<size_t> sizes;
  for (const Packet& p : SplitPackets(SentSinceMark())) sizes.push_back(p.bytes.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{5120, 5120, 20, 36}));
}

// ---- Which refusal wins

struct OrderCase {
  const char* name;
  Op op;
  bool noSocket;
  bool talkOff;
  bool oversize;
  bool poolFull;
  bool sendError;
  // The codes depend on the sender: -3 is a full pool for SendCtrl but talk switched off for the
  // audio senders.
  int32_t result;
};

class ResultOrderTest : public HostCommandTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ResultOrderTest, FirstFailedTestDecides) {
  const OrderCase& c = GetParam();
  // The pool is filled first because FillPool needs an open socket and sends that succeed. The
  // send error is scripted last, so it hits the command under test and not one of the filling
  // packets.
  if (c.poolFull) FillPool();
  if (c.talkOff) StoreServiceFlag(session, 2, 0);
  if (c.noSocket) CloseSession();
  if (c.sendError) fake::ScriptSendError(platform::kErrConnReset);
  uint32_t limit = c.op == Op::kCtrl ? format::kMaxCtrlPayload : format::kMaxAudioPayload;
  // Read after the set-up, since filling the pool or closing the session can change the count.
  uint8_t queued = session->sendQueue.count;
  MarkSent();

  EXPECT_EQ(Send(c.op, c.oversize ? limit + 1 : 8), c.result);
  // Only a send error comes after the packet is queued. It stays there for a later flush, so an
  // audio packet has used its number by then; every other result leaves queue and counter alone.
  bool kept = c.result == -5;
  EXPECT_EQ(session->sendQueue.count, queued + (kept ? 1 : 0));
  EXPECT_EQ(session->audioSequence, kept && c.op != Op::kCtrl ? 1u : 0u);
  EXPECT_EQ(SentSinceMark(), Bytes{});
}

OrderCase Row(const char* name, Op op, bool noSocket, bool talkOff, bool oversize, bool poolFull,
              bool sendError, int32_t result) {
  return {name, op, noSocket, talkOff, oversize, poolFull, sendError, result};
}

std::vector<OrderCase> OrderCases() {
  // Where a name says Before, the row also sets the failure that is tested next, so the result
  // proves the order. With no socket and an oversize payload, for example, -2 must win over -4.
  std::vector<OrderCase> cases = {
      Row("CtrlNoSocketBeforeOversize", Op::kCtrl, true, false, true, false, false, -2),
      Row("CtrlOversizeBeforeFullPool", Op::kCtrl, false, false, true, true, false, -4),
      Row("CtrlFullPool", Op::kCtrl, false, false, false, true, false, -3),
      Row("CtrlSendError", Op::kCtrl, false, false, false, false, true, -5),
  };
  for (Op op : {Op::kAudio, Op::kAudioEx}) {
    bool ex = op == Op::kAudioEx;
    cases.push_back(Row(ex ? "ExNoSocketBeforeTalkOff" : "NoSocketBeforeTalkOff", op, true, true,
                        true, false, false, -2));
    cases.push_back(Row(ex ? "ExTalkOffBeforeOversize" : "TalkOffBeforeOversize", op, false, true,
                        true, true, false, -3));
    cases.push_back(Row(ex ? "ExOversizeBeforeFullPool" : "OversizeBeforeFullPool", op, false,
                        false, true, true, false, -4));
    // Audio that finds no free buffer is dropped and still reports 0, where SendCtrl reports -3.
    cases.push_back(Row(ex ? "ExFullPoolDropsSilently" : "FullPoolDropsSilently", op, false, false,
                        false, true, false, 0));
    cases.push_back(
        Row(ex ? "ExSendError" : "SendError", op, false, false, false, false, true, -5));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Refusals, ResultOrderTest, ::testing::ValuesIn(OrderCases()), CaseName());

TEST_F(HostCommandTest, NullSessionGivesMinusOne) {
  for (Op op : {Op::kCtrl, Op::kAudio, Op::kAudioEx}) {
    EXPECT_EQ(test::Send(session, nullptr, op, 8), -1) << Name(op);
  }
}

TEST_F(SessionTest, SendCtrlBeforeTheFirstStepHasNoSocket) {
  EXPECT_EQ(session->SendCtrl(session, kHostCommand, nullptr, 0), -2);
  ExpectQueueEmpty();
}

// ---- Packet contents

TEST_F(HostCommandTest, CtrlPacketIsTheCommandAndItsPayload) {
  ASSERT_EQ(Send(Op::kCtrl, 17), 0);
  EXPECT_EQ(SentSinceMark(), ExpectedCtrl(17));
}

TEST_F(HostCommandTest, AudioFieldsNotTakenAreZeroInAUsedBuffer) {
  ASSERT_EQ(Send(Op::kAudio, 12), 0);
  // The second packet carries number 1, because the plain audio packet before it took 0.
  ASSERT_EQ(Send(Op::kAudioEx, 12), 0);
  Bytes expected = ExpectedAudio(Op::kAudio, 0, 12);
  Bytes ex = ExpectedAudio(Op::kAudioEx, 1, 12);
  expected.insert(expected.end(), ex.begin(), ex.end());
  EXPECT_EQ(SentSinceMark(), expected);
}

// ---- Sequence numbers

TEST_F(HostCommandTest, BothAudioSendersDrawOnOneCounter) {
  for (Op op : {Op::kAudio, Op::kAudioEx, Op::kAudioEx, Op::kAudio}) ASSERT_EQ(Send(op, 4), 0);
  EXPECT_EQ(AudioSequences(SentSinceMark()), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(session->audioSequence, 4u);
}

// The number must be taken only once a buffer is in hand. The two dropped packets would otherwise
// leave a gap, and the last one would carry 3 instead of 1.
TEST_F(HostCommandTest, DroppedForAFullPoolTheNumberIsNotUsedUp) {
  ASSERT_EQ(Send(Op::kAudio, 4), 0);
  FillPool();
  EXPECT_EQ(Send(Op::kAudio, 4), 0);
  EXPECT_EQ(Send(Op::kAudioEx, 4), 0);
  EXPECT_EQ(session->sendQueue.count, NETSESSION_SEND_BUFFERS);
  DrainQueue();
  ASSERT_EQ(Send(Op::kAudioEx, 4), 0);
  EXPECT_EQ(AudioSequences(SentSinceMark()), (std::vector<uint32_t>{0, 1}));
}

TEST_F(HostCommandTest, NumbersWrapAfter0xFFFFFFFD) {
  // The counter holds the next number to send. After 0xFFFFFFFD it goes to 0, so 0xFFFFFFFE and
  // 0xFFFFFFFF are not sent, as they would be with plain 32-bit overflow. Four sends from here end
  // with the counter at 2.
  session->audioSequence = 0xFFFFFFFC;
  for (Op op : {Op::kAudio, Op::kAudioEx, Op::kAudio, Op::kAudioEx}) ASSERT_EQ(Send(op, 4), 0);
  EXPECT_EQ(AudioSequences(SentSinceMark()), (std::vector<uint32_t>{0xFFFFFFFC, 0xFFFFFFFD, 0, 1}));
  EXPECT_EQ(session->audioSequence, 2u);
}

TEST_F(HostCommandTest, ReconnectionKeepsTheSequence) {
  ASSERT_EQ(Send(Op::kAudio, 4), 0);
  ASSERT_EQ(Send(Op::kAudioEx, 4), 0);
  fake::QueueRecvError(platform::kErrConnReset);
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  GoOnlineAndIdle();
  // Leaves out the packets numbered 0 and 1 and the second login, so the only number expected is
  // 2.
  MarkSent();
  ASSERT_EQ(Send(Op::kAudio, 4), 0);
  EXPECT_EQ(AudioSequences(SentSinceMark()), std::vector<uint32_t>{2});
}

TEST_F(HostCommandTest, ConcurrentSendersNeverRepeatANumber) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  // Each thread counts in its own element, so no lock is needed, and the totals are read only
  // after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        // Adding t makes neighbouring threads start with different senders, so both compete for
        // the one counter.
        Op op = (i + t) % 2 == 0 ? Op::kAudio : Op::kAudioEx;
        if (Send(op, 16) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  DrainQueue();

  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // A dropped packet returns 0 but takes no number, so a counter of exactly 1000 also shows that
  // none was dropped.
  EXPECT_EQ(session->audioSequence, static_cast<uint32_t>(kThreads * kPerThread));
  std::vector<uint32_t> sent = AudioSequences(SentSinceMark());
  std::set<uint32_t> distinct(sent.begin(), sent.end());
  EXPECT_EQ(distinct.size(), sent.size()) << "a number went out twice";
  // Reading the last element of an empty set is undefined, so the test must stop here if nothing
  // was sent.
  ASSERT_FALSE(sent.empty());
  EXPECT_LT(*distinct.rbegin(), static_cast<uint32_t>(kThreads * kPerThread));
  for (const Packet& p : SplitPackets(SentSinceMark())) EXPECT_TRUE(p.whole);
}

// ---- The talk service

TEST_F(SessionTest, TalkRefusedAtLoginUntilTheDeviceTurnsItOn) {
  DeviceInfoFields noTalk;
  noTalk.grantedServices = 0;
  ASSERT_EQ(GoOnline(DeviceInfoBlock(noTalk)), EVENT_LOGIN_OK_NO_TALK);
  ASSERT_EQ(Step(), EVENT_NONE);
  MarkSent();
  uint8_t audio[4] = {1, 2, 3, 4};
  EXPECT_EQ(session->SendAudio(session, audio, 4), -3);
  EXPECT_EQ(session->SendAudioEx(session, 1, 2, 3, 4, audio, 4), -3);
  // Refused audio takes no number, which is why the first packet after talk is turned on carries
  // 0.
  EXPECT_EQ(session->audioSequence, 0u);

  ASSERT_EQ(Deliver(CtrlMessage(format::kCmdServiceType, {NETSESSION_SERVICE_TALK})), EVENT_STYP);
  EXPECT_EQ(session->SendAudio(session, audio, 4), 0);
  EXPECT_EQ(AudioSequences(SentSinceMark()), std::vector<uint32_t>{0});

  // The same command without the talk value turns talk off again, so the flag follows the latest
  // message and not just the login.
  ASSERT_EQ(Deliver(CtrlMessage(format::kCmdServiceType, {0x00})), EVENT_STYP);
  EXPECT_EQ(session->SendAudio(session, audio, 4), -3);
  EXPECT_EQ(session->SendCtrl(session, kHostCommand, audio, 4), 0) << "control is not talk";
}

}  // namespace
}  // namespace netsession::test
