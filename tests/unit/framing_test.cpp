// Receive framing over the scripted socket: one recv per call, never past the current
// message, the length limits, classification, and every kind of failed recv in each phase.
#include "protocol/framing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/fake.h"
#include "platform/platform.h"
#include "tests/unit/test_session.h"
#include "tools/devsim/messages.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession {
namespace {

using format::kMagicAudi;
using format::kMagicCtrl;
using format::kMagicVide;
using wire::FourCC;

// A message with the given header; the bytes after the common header follow a pattern so
// that a misplaced byte shows.
std::vector<uint8_t> Message(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  // The sum is taken in size_t so that it does not wrap at 32 bits where size_t is wider. The
  // total must be at least 16, or the common header would not fit in the vector.
  std::vector<uint8_t> bytes(static_cast<size_t>(headerLength) + payloadLength);
  for (size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  format::PutCommonHeader(bytes.data(), magic, headerLength, payloadLength);
  return bytes;
}

// Allocates 16 bytes whatever the lengths claim, so a header can announce totals that could not be
// built as a message, such as 0xFFFFFFF0 plus 0x30.
std::vector<uint8_t> Header(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  std::vector<uint8_t> bytes(16);
  format::PutCommonHeader(bytes.data(), magic, headerLength, payloadLength);
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// What recv was asked for, call by call.
std::vector<int64_t> RecvRequests() {
  std::vector<int64_t> requests;
  // The fake logs each platform call; for recv the argument is the number of bytes asked for, not
  // the number delivered.
  for (const fake::Call& call : fake::Calls()) {
    if (call.name == "recv") requests.push_back(call.argument);
  }
  return requests;
}

// Drives ReceiveMessage directly on a session placed by hand in the login wait with an open fake
// socket, so no connect or login traffic mixes with the recv calls being counted.
class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake's script and call log are shared between tests, so they are cleared before the
    // session and its socket are made.
    fake::Reset();
    session_ = test::CreateDefaultSession();
    ASSERT_NE(session_, nullptr);
    session_->socket = platform::OpenTcpSocket();
    session_->state = STATE_LOGIN_WAIT;
  }

  int32_t Receive() { return ReceiveMessage(session_.get()); }

  // Completed messages can be read this way too: receivedBytes goes back to 0, but the bytes stay
  // in the buffer until the next message is written over them.
  std::vector<uint8_t> Received(size_t length) const {
    return {session_->rxBuffer, session_->rxBuffer + length};
  }

  test::SessionPtr session_;
};

TEST_F(FramingTest, TwentyByteMessageInTheSocketTakesTwoCalls) {
  const std::vector<uint8_t> message = devsim::ControlMessage(format::kCmdAck);
  fake::QueueIncoming(message);

  EXPECT_EQ(Receive(), RECV_PENDING);
  // Progress is kept in the session between calls; 16 means the header is complete and the body
  // comes next.
  EXPECT_EQ(session_->receivedBytes, 16u);
  EXPECT_EQ(Receive(), RECV_CTRL);
  EXPECT_EQ(session_->messageLength, 20);
  // Back to 0 on completion, so the next call starts a new header at the front of the buffer.
  EXPECT_EQ(session_->receivedBytes, 0u);
  EXPECT_EQ(Received(20), message);
  EXPECT_EQ(RecvRequests(), (std::vector<int64_t>{16, 4}));
  for (const fake::Call& call : fake::Calls()) {
    if (call.name == "recv") {
      EXPECT_EQ(call.socket, session_->socket);
    }
  }
}

TEST_F(FramingTest, MessageArrivingOneByteAtATime) {
  const std::vector<uint8_t> message = devsim::ControlMessage(format::kCmdAck);
  fake::QueueIncoming(message);
  fake::SetRecvChunk(1);

  // Nineteen calls stay pending, each adding one byte; the twentieth completes the message.
  for (uint32_t i = 1; i < 20; ++i) {
    ASSERT_EQ(Receive(), RECV_PENDING) << "byte " << i;
    ASSERT_EQ(session_->receivedBytes, i);
  }
  EXPECT_EQ(Receive(), RECV_CTRL);
  EXPECT_EQ(session_->messageLength, 20);
  EXPECT_EQ(session_->receivedBytes, 0u);
  EXPECT_EQ(Received(20), message);
  // Each call asks only for what is left of the header, then of the message.
  std::vector<int64_t> expected;
  // Requests count down 16 to 1 for the header, then 4 to 1 for the rest of the 20 bytes.
  for (int64_t left = 16; left > 0; --left) expected.push_back(left);
  for (int64_t left = 4; left > 0; --left) expected.push_back(left);
  EXPECT_EQ(RecvRequests(), expected);
}

TEST_F(FramingTest, BackToBackMessagesAreReadOneAtATime) {
  const std::vector<uint8_t> first = Message(kMagicCtrl, 20, 8);
  const std::vector<uint8_t> second = Message(kMagicVide, 48, 10);
  fake::QueueIncoming(Concat(first, second));

  EXPECT_EQ(Receive(), RECV_PENDING);
  EXPECT_EQ(Receive(), RECV_CTRL);
  EXPECT_EQ(session_->messageLength, 28);
  EXPECT_EQ(Received(28), first);

  EXPECT_EQ(Receive(), RECV_PENDING);
  EXPECT_EQ(Receive(), RECV_VIDE);
  EXPECT_EQ(session_->messageLength, 58);
  EXPECT_EQ(Received(58), second);  // written from offset 0 over the first
  // Bodies are 28 - 16 = 12 and 58 - 16 = 42 bytes. Asking for more would pull the start of the
  // second message in with the first.
  EXPECT_EQ(RecvRequests(), (std::vector<int64_t>{16, 12, 16, 42}));
}

// ---- Totals: the limit, overflow, and totals too short to be a message.

struct TotalCase {
  const char* name;
  uint32_t headerLength;
  uint32_t payloadLength;
  // True when the header and payload lengths add up, without wrapping, to between 17 and 1048576.
  bool accepted;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const TotalCase& c, std::ostream* out) {
  *out << c.name;
}

// The limit is inclusive: 48 + 1048528 is exactly 1048576. Three cases wrap in 32 bits to totals
// that look valid: 20 + 0xFFFFFFFF becomes 19, 0xFFFFFFF0 + 0x30 becomes 32, and 0x80000000 +
// 0x80000014 becomes 20. Each must be refused on the true sum.
const TotalCase kTotalCases[] = {
    {"ExactlyTheLimit", 48, 1048528, true},
    {"HeaderAloneAtTheLimit", 1048576, 0, true},
    {"Twenty", 20, 0, true},
    {"Seventeen", 16, 1, true},
    {"OnePastTheLimit", 48, 1048529, false},
    {"EachBelowTheLimitSumAbove", 524289, 524288, false},
    {"PayloadLengthHuge", 20, 0xFFFFFFFF, false},
    {"SumWrapsToThirtyTwo", 0xFFFFFFF0, 0x30, false},
    {"SumWrapsToTwenty", 0x80000000, 0x80000014, false},
    {"Sixteen", 16, 0, false},
    {"BelowTheHeader", 8, 4, false},
    {"Zero", 0, 0, false},
};

class FramingTotalTest : public FramingTest, public ::testing::WithParamInterface<TotalCase> {};

TEST_P(FramingTotalTest, TotalDecidesWhetherTheBodyIsRead) {
  const TotalCase& c = GetParam();
  // A marker no case produces, so a refused message that still wrote its length would show.
  session_->messageLength = 777;
  if (c.accepted) {
    const std::vector<uint8_t> message = Message(kMagicVide, c.headerLength, c.payloadLength);
    fake::QueueIncoming(message);
    EXPECT_EQ(Receive(), RECV_PENDING);
    EXPECT_EQ(Receive(), RECV_VIDE);
    EXPECT_EQ(session_->messageLength, static_cast<int32_t>(message.size()));
    EXPECT_EQ(session_->receivedBytes, 0u);
    EXPECT_EQ(Received(message.size()), message);
    EXPECT_EQ(RecvRequests(),
              (std::vector<int64_t>{16, static_cast<int64_t>(message.size()) - 16}));
    return;
  }
  // Enough bytes follow the header for a total that wrapped to a small number to complete.
  const std::vector<uint8_t> header = Header(kMagicVide, c.headerLength, c.payloadLength);
  fake::QueueIncoming(Concat(header, std::vector<uint8_t>(64, 0xAB)));
  // Receiving the header is pending even when its lengths are bad, because the total is judged at
  // the start of the next call.
  EXPECT_EQ(Receive(), RECV_PENDING);
  EXPECT_EQ(Receive(), RECV_ERROR);
  // The refusal lasts: the bad header stays in place with receivedBytes at 16, so a repeated call
  // fails again without reading on.
  EXPECT_EQ(Receive(), RECV_ERROR);
  EXPECT_EQ(fake::CountCalls("recv"), 1) << "no body byte may be asked for";
  EXPECT_EQ(session_->receivedBytes, 16u);
  EXPECT_EQ(session_->messageLength, 777);
  EXPECT_EQ(Received(16), header);
  // The byte after the header is still 0 as in a new session; a body read would have left 0xAB
  // there.
  EXPECT_EQ(session_->rxBuffer[16], 0);
}

INSTANTIATE_TEST_SUITE_P(Totals, FramingTotalTest, ::testing::ValuesIn(kTotalCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Classification by magic.

TEST_F(FramingTest, MagicNamesTheKind) {
  struct KindCase {
    uint32_t magic;
    int32_t result;
  };
  // The magic must match exactly: a lower-case spelling or one different letter makes the kind
  // RECV_OTHER, which is a complete message and not an error.
  const KindCase cases[] = {
      {kMagicCtrl, RECV_CTRL},
      {kMagicVide, RECV_VIDE},
      {kMagicAudi, RECV_AUDI},
      {FourCC("ctrl"), RECV_OTHER},
      {FourCC("VIDF"), RECV_OTHER},
      {FourCC("LOGI"), RECV_OTHER},
      {0, RECV_OTHER},
      {0xFFFFFFFF, RECV_OTHER},
  };
  // One session serves all the cases, so each message has to be consumed in full or the next case
  // would start inside it.
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.magic);
    fake::QueueIncoming(Message(c.magic, 20, 4));
    EXPECT_EQ(Receive(), RECV_PENDING);
    EXPECT_EQ(Receive(), c.result);
    EXPECT_EQ(session_->messageLength, 24);
    EXPECT_EQ(session_->receivedBytes, 0u);
  }
}

TEST_F(FramingTest, UnknownMessageIsConsumedWholeAndTheNextOneRead) {
  const std::vector<uint8_t> unknown = Message(FourCC("XXXX"), 20, 4);
  const std::vector<uint8_t> next = Message(kMagicCtrl, 20, 0);
  fake::QueueIncoming(Concat(unknown, next));

  EXPECT_EQ(Receive(), RECV_PENDING);
  EXPECT_EQ(Receive(), RECV_OTHER);
  EXPECT_EQ(session_->messageLength, 24);
  EXPECT_EQ(Receive(), RECV_PENDING);
  EXPECT_EQ(Receive(), RECV_CTRL);
  EXPECT_EQ(Received(20), next);
  // The unknown message's 8 body bytes are read before the next header is asked for. Skipping them
  // would make the body be taken for a header.
  EXPECT_EQ(RecvRequests(), (std::vector<int64_t>{16, 8, 16, 4}));
}

// ---- A recv that fails, in each phase of a message.

enum class Failure { kWouldBlock, kInterrupted, kConnReset, kTimedOut, kEndOfStream };

struct FailureCase {
  const char* name;
  Failure failure;
  int32_t result;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

// Would-block and interrupted mean that nothing arrived yet, so the caller may try again; the
// other three end the connection.
const FailureCase kFailureCases[] = {
    {"WouldBlock", Failure::kWouldBlock, RECV_PENDING},
    {"Interrupted", Failure::kInterrupted, RECV_PENDING},
    {"ConnReset", Failure::kConnReset, RECV_ERROR},
    {"TimedOut", Failure::kTimedOut, RECV_ERROR},
    {"EndOfStream", Failure::kEndOfStream, RECV_ERROR},
};

void QueueFailure(Failure failure) {
  switch (failure) {
    case Failure::kWouldBlock:
      return fake::QueueRecvError(platform::kErrWouldBlock);
    case Failure::kInterrupted:
      return fake::QueueRecvError(platform::kErrInterrupted);
    case Failure::kConnReset:
      return fake::QueueRecvError(platform::kErrConnReset);
    case Failure::kTimedOut:
      return fake::QueueRecvError(platform::kErrTimedOut);
    case Failure::kEndOfStream:
      return fake::QueueEndOfStream();
  }
}

// Bytes of the message already received when the recv fails: none, part of the header, the
// whole header, part of the body.
const uint32_t kFailurePoints[] = {0, 7, 16, 18};

// Every failure is tried at every point, 5 times 4 cases.
class FramingFailureTest : public FramingTest,
                           public ::testing::WithParamInterface<std::tuple<FailureCase, uint32_t>> {
};

TEST_P(FramingFailureTest, FailedRecvChangesNothing) {
  const auto& [c, receivedBefore] = GetParam();
  constexpr uint32_t kTotal = 28;
  const std::vector<uint8_t> message = Message(kMagicCtrl, 20, kTotal - 20);
  if (receivedBefore > 0) {
    // The queue is the script: the first part, then the failure, then the rest. For 18 the fake
    // holds 18 bytes, the failure and 10 more bytes. At 0 no first part is queued, so the failure
    // comes first.
    fake::QueueIncoming({message.begin(), message.begin() + receivedBefore});
  }
  QueueFailure(c.failure);
  fake::QueueIncoming({message.begin() + receivedBefore, message.end()});
  session_->messageLength = 777;

  // Brings the session up to the failure: no call for 0, one for 7 or 16, two for 18 (16 and then
  // 2). The cap of 4 ends the loop if the count stops moving.
  for (int call = 0; call < 4 && session_->receivedBytes < receivedBefore; ++call) {
    ASSERT_EQ(Receive(), RECV_PENDING);
  }
  ASSERT_EQ(session_->receivedBytes, receivedBefore);

  EXPECT_EQ(Receive(), c.result);
  EXPECT_EQ(session_->receivedBytes, receivedBefore);
  EXPECT_EQ(session_->messageLength, 777);
  // Bytes still missing from the current phase: 9 after 7, 12 after 16 and 10 after 18. A failed
  // recv must not alter what is asked for.
  const int64_t asked = receivedBefore < 16 ? 16 - receivedBefore : kTotal - receivedBefore;
  EXPECT_EQ(RecvRequests().back(), asked);

  if (c.failure == Failure::kEndOfStream) {
    // The device has gone: every later call fails the same way, and nothing moves.
    EXPECT_EQ(Receive(), RECV_ERROR);
    EXPECT_EQ(session_->receivedBytes, receivedBefore);
  } else if (c.result == RECV_PENDING) {
    // Nothing happened this time; the message completes as if the failure had not been.
    int32_t result = RECV_PENDING;
    // Two calls are enough from any point, for example 9 and then 12 bytes after 7; the cap keeps
    // a stuck receive from looping forever.
    for (int call = 0; call < 4 && result == RECV_PENDING; ++call) result = Receive();
    EXPECT_EQ(result, RECV_CTRL);
    EXPECT_EQ(session_->messageLength, static_cast<int32_t>(kTotal));
    EXPECT_EQ(Received(kTotal), message);
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, FramingFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailureCases),
                                            ::testing::ValuesIn(kFailurePoints)),
                         [](const auto& testCase) {
                           // Gives names such as WouldBlockAfter7Bytes, unique for each pair and
                           // made of characters GoogleTest accepts.
                           return std::string(std::get<0>(testCase.param).name) + "After" +
                                  std::to_string(std::get<1>(testCase.param)) + "Bytes";
                         });

TEST_F(FramingTest, NoSocketFailsWithoutARecv) {
  // A whole message is waiting, so a recv made by mistake would succeed and be seen in the count
  // and in receivedBytes.
  fake::QueueIncoming(Message(kMagicCtrl, 20, 0));
  // A negative socket other than -1 must be refused in the same way.
  for (int32_t socket : {-5, -1}) {
    session_->socket = socket;
    EXPECT_EQ(Receive(), RECV_ERROR) << socket;
  }
  EXPECT_EQ(fake::CountCalls("recv"), 0);
  EXPECT_EQ(session_->receivedBytes, 0u);
}

}  // namespace
}  // namespace netsession
