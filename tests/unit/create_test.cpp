// Session creation: argument checks, what is stored, the fresh record, and what creation
// asks of the platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "netsession.h"
#include "platform/fake.h"
#include "protocol/state_machine.h"
#include "requests/requests.h"
#include "session/session_ops.h"
#include "tests/unit/test_session.h"
#include "transport/send_queue.h"

namespace netsession {
namespace {

using test::CreateSession;
using test::SessionPtr;

// Creates sessions on the fake platform through NETSESSION_Init, NETSESSION_InitEx and the
// CreateSession helper, then reads the fields of the returned record directly. The fixtures reset
// the fake before a test runs, so the startup counts are absolute numbers and not differences. The
// limit table feeds one parameterised test: a row goes through OrNull into NETSESSION_InitEx, and
// its outcome picks the checks that follow. SessionPtr holds the result, so a session is released
// when its pointer is reset or leaves scope.
const char* OrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// An empty range counts as all zero. Callers pass sizeof of an array member, so the bytes behind a
// text's terminator are checked too.
bool AllZero(const uint8_t* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

class CreateTest : public ::testing::Test {
 protected:
  // The fake's counters outlive a single test. Without the reset, an exact expectation such as
  // StartupCount() == 1 would depend on which tests ran earlier.
  void SetUp() override { fake::Reset(); }
};

TEST_F(CreateTest, GetVersionFillsTwoZeroZeroSevenAndReturnsItsArgument) {
  // Filled with -1 so that an element left unwritten shows up; with a zeroed array the two middle
  // zeros would prove nothing.
  int32_t version[4] = {-1, -1, -1, -1};
  EXPECT_EQ(NETSESSION_GetVersion(version), version);
  EXPECT_EQ(version[0], 2);
  EXPECT_EQ(version[1], 0);
  EXPECT_EQ(version[2], 0);
  EXPECT_EQ(version[3], 7);
}

// ---- Text limits: every text argument at its limit and one past it.

enum class Outcome { kAccepted, kRefused, kRefusedNullArgument };

struct LimitCase {
  const char* name;
  // nullopt becomes a null pointer in OrNull, while an empty string becomes a valid pointer to a
  // terminator. Creation treats the two differently for the host, so the table needs both.
  std::optional<std::string> host;
  std::optional<std::string> auxName;
  std::optional<std::string> userName;
  std::optional<std::string> password;
  // A kAccepted row must have a host and a user name, because the test dereferences both optionals
  // in that branch.
  Outcome outcome;
};

// Ordinary values for the arguments a row does not examine. These strings must stay above
// kLimitCases in this file: namespace-scope objects are initialised in order of definition, and
// the table copies them.
const std::string kHost = "127.0.0.1";
const std::string kAux = "aux";
const std::string kUser = "user";
const std::string kPassword = "pass";

// Names the case in test listings and failure messages.
void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

// Limits come in pairs, the longest accepted text and one character more: 63 and 64 for the host,
// 31 and 32 for auxName, 15 and 16 for the user name and the password. Null is accepted for
// auxName alone. The name of a row becomes part of the test name, so it has to be unique and made
// of letters, digits and underscores.
const LimitCase kLimitCases[] = {
    {"Host63Accepted", std::string(63, 'h'), kAux, kUser, kPassword, Outcome::kAccepted},
    {"Host64Refused", std::string(64, 'h'), kAux, kUser, kPassword, Outcome::kRefused},
    {"HostEmptyAccepted", std::string(), kAux, kUser, kPassword, Outcome::kAccepted},
    {"HostNameThatDoesNotResolveAccepted", std::string("device.invalid"), kAux, kUser, kPassword,
     Outcome::kAccepted},
    {"HostNullRefused", std::nullopt, kAux, kUser, kPassword, Outcome::kRefusedNullArgument},
    {"AuxName31Accepted", kHost, std::string(31, 'a'), kUser, kPassword, Outcome::kAccepted},
    {"AuxName32Refused", kHost, std::string(32, 'a'), kUser, kPassword, Outcome::kRefused},
    {"AuxNameNullAccepted", kHost, std::nullopt, kUser, kPassword, Outcome::kAccepted},
    {"AuxNameEmptyAccepted", kHost, std::string(), kUser, kPassword, Outcome::kAccepted},
    {"UserName15Accepted", kHost, kAux, std::string(15, 'u'), kPassword, Outcome::kAccepted},
    {"UserName16Refused", kHost, kAux, std::string(16, 'u'), kPassword, Outcome::kRefused},
    {"UserNameEmptyAccepted", kHost, kAux, std::string(), kPassword, Outcome::kAccepted},
    {"UserNameNullRefused", kHost, kAux, std::nullopt, kPassword, Outcome::kRefusedNullArgument},
    {"Password15Accepted", kHost, kAux, kUser, std::string(15, 'p'), Outcome::kAccepted},
    {"Password16Refused", kHost, kAux, kUser, std::string(16, 'p'), Outcome::kRefused},
    {"PasswordEmptyAccepted", kHost, kAux, kUser, std::string(), Outcome::kAccepted},
    {"PasswordNullRefused", kHost, kAux, kUser, std::nullopt, Outcome::kRefusedNullArgument},
    {"UserNameAndPasswordEmptyAccepted", kHost, kAux, std::string(), std::string(),
     Outcome::kAccepted},
};

// TEST_P needs a parameterised base, which CreateTest does not have, so the reset is repeated
// here.
class CreateLimitTest : public ::testing::TestWithParam<LimitCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

// Checks that a text field holds exactly `expected` followed by zero bytes.
void ExpectStoredText(const char* field, size_t capacity, const std::string& expected) {
  // Guards the index two lines below: a text of 63 characters needs a field of at least 64 bytes.
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_LT(expected.size(), capacity);
  // strnlen stops at the capacity, so a field without a terminator fails the comparison instead of
  // being read past its end.
  EXPECT_EQ(std::string(field, strnlen(field, capacity)), expected);
  EXPECT_EQ(field[expected.size()], '\0');
}

TEST_P(CreateLimitTest, AcceptsUpToTheLimitAndStoresTheText) {
  const LimitCase& c = GetParam();
  // The port, stream mode and flags are the same for the whole table, so a refusal can only come
  // from the texts. The pointers passed stay valid because the parameter outlives the call.
  SessionPtr session(NETSESSION_InitEx(OrNull(c.host), 8000, 1, OrNull(c.auxName),
                                       OrNull(c.userName), OrNull(c.password), 0));

  switch (c.outcome) {
    case Outcome::kAccepted:
      // Must be an ASSERT, since the next lines dereference the session.
      ASSERT_NE(session, nullptr);
      ExpectStoredText(session->host, sizeof session->host, *c.host);
      // A null auxName is expected to be stored as empty text. The password is not compared here
      // because the record does not hold it as plain text.
      ExpectStoredText(session->auxName, sizeof session->auxName, c.auxName.value_or(""));
      ExpectStoredText(session->userName, sizeof session->userName, *c.userName);
      EXPECT_EQ(fake::StartupCount(), 1);
      break;
    case Outcome::kRefused:
      EXPECT_EQ(session, nullptr);
      // The sockets layer is started before the arguments are checked.
      EXPECT_EQ(fake::StartupCount(), 1);
      break;
    case Outcome::kRefusedNullArgument:
      EXPECT_EQ(session, nullptr);
      // For a null argument the test accepts a check made before or after the sockets layer is
      // started; it rules out just a second start.
      EXPECT_LE(fake::StartupCount(), 1);
      break;
  }
  // Creation neither opens a socket nor resolves a name.
  EXPECT_TRUE(fake::Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, CreateLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(CreateTest, InitAppliesTheSameChecks) {
  // In these four calls one text is a single character too long and the others are within their
  // limits, so a missing check shows as a non-null result. The temporary strings live until the
  // end of the full expression, which covers the call.
  EXPECT_EQ(NETSESSION_Init(std::string(64, 'h').c_str(), 80, nullptr, "u", "p", 0), nullptr);
  EXPECT_EQ(NETSESSION_Init("h", 80, std::string(32, 'a').c_str(), "u", "p", 0), nullptr);
  EXPECT_EQ(NETSESSION_Init("h", 80, nullptr, std::string(16, 'u').c_str(), "p", 0), nullptr);
  EXPECT_EQ(NETSESSION_Init("h", 80, nullptr, "u", std::string(16, 'p').c_str(), 0), nullptr);
  // Refused calls count as well: four calls, four starts.
  EXPECT_EQ(fake::StartupCount(), 4);

  // Puts the four texts at their limits together, so a text that spilled into a neighbouring field
  // would damage what is compared below.
  SessionPtr session(NETSESSION_Init(std::string(63, 'h').c_str(), 80, std::string(31, 'a').c_str(),
                                     std::string(15, 'u').c_str(), std::string(15, 'p').c_str(),
                                     0));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(std::string(session->host), std::string(63, 'h'));
  EXPECT_EQ(std::string(session->auxName), std::string(31, 'a'));
  EXPECT_EQ(std::string(session->userName), std::string(15, 'u'));
  EXPECT_EQ(fake::StartupCount(), 5);
}

TEST_F(CreateTest, NullAndEmptyAuxNameGiveTheSameSettings) {
  // Flags 0x05 set service flags 0 and 2, so the comparison of serviceFlags below is not merely
  // zeros against zeros.
  SessionPtr withNull = CreateSession("127.0.0.1", 8000, 2, nullptr, "user", "pass", 0x05);
  SessionPtr withEmpty = CreateSession("127.0.0.1", 8000, 2, "", "user", "pass", 0x05);
  ASSERT_NE(withNull, nullptr);
  ASSERT_NE(withEmpty, nullptr);
  EXPECT_TRUE(
      AllZero(reinterpret_cast<const uint8_t*>(withNull->auxName), sizeof withNull->auxName));
  EXPECT_TRUE(
      AllZero(reinterpret_cast<const uint8_t*>(withEmpty->auxName), sizeof withEmpty->auxName));
  // memcmp over the whole field also compares the bytes behind the terminator, which a string
  // comparison would pass over.
  EXPECT_EQ(std::memcmp(withNull->host, withEmpty->host, sizeof withNull->host), 0);
  EXPECT_EQ(std::memcmp(withNull->userName, withEmpty->userName, sizeof withNull->userName), 0);
  EXPECT_EQ(withNull->port, withEmpty->port);
  EXPECT_EQ(withNull->streamMode, withEmpty->streamMode);
  EXPECT_EQ(
      std::memcmp(withNull->serviceFlags, withEmpty->serviceFlags, sizeof withNull->serviceFlags),
      0);
}

// ---- Numeric arguments: only their low bits count.

TEST_F(CreateTest, PortKeepsOnlyItsLowSixteenBits) {
  struct PortCase {
    int32_t argument;
    int32_t stored;
  };
  // The stored port is the argument modulo 65536. For example 0x12345 keeps 0x2345, 65536 is
  // 0x10000 and keeps 0, -1 has its low sixteen bits set and gives 65535, and INT32_MIN has just
  // its top bit set and gives 0.
  const PortCase cases[] = {
      {80, 80},          {0, 0},      {65535, 65535}, {65536, 0},
      {0x12345, 0x2345}, {-1, 65535}, {INT32_MIN, 0}, {INT32_MAX, 65535},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.argument);
    SessionPtr session = CreateSession("127.0.0.1", c.argument, 1, nullptr, "u", "p", 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->port, c.stored);
  }
}

TEST_F(CreateTest, InitExStoresTheLowByteOfStreamMode) {
  struct ModeCase {
    int32_t argument;
    uint8_t stored;
  };
  // 0x105 keeps its low byte 5, 0x100 keeps 0 and -1 keeps 0xFF. None of these values is refused,
  // so creation does no range check on the mode.
  const ModeCase cases[] = {{1, 1}, {4, 4},       {0x105, 5}, {0, 0},
                            {5, 5}, {0xFF, 0xFF}, {-1, 0xFF}, {0x100, 0}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.argument);
    SessionPtr session = CreateSession("127.0.0.1", 80, c.argument, nullptr, "u", "p", 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->streamMode, c.stored);
  }
}

TEST_F(CreateTest, InitStoresStreamModeOne) {
  // NETSESSION_Init has no stream mode parameter, so the 1 must be supplied by creation itself.
  SessionPtr session(NETSESSION_Init("127.0.0.1", 80, nullptr, "u", "p", 0));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->streamMode, 1);
}

TEST_F(CreateTest, FlagBitsZeroToFiveBecomeServiceFlags) {
  struct FlagsCase {
    int32_t flags;
    std::array<int32_t, 6> serviceFlags;
  };
  // Bit i of the argument decides serviceFlags[i]. 0x15 is binary 010101, which gives 1, 0, 1, 0,
  // 1, 0; 0x40 has just bit 6 and sets nothing; 0xFF and -1 give the same six ones as 0x3F.
  const FlagsCase cases[] = {
      {0xFF, {1, 1, 1, 1, 1, 1}}, {0x40, {0, 0, 0, 0, 0, 0}}, {0x04, {0, 0, 1, 0, 0, 0}},
      {0x3F, {1, 1, 1, 1, 1, 1}}, {0x15, {1, 0, 1, 0, 1, 0}}, {0x20, {0, 0, 0, 0, 0, 1}},
      {-1, {1, 1, 1, 1, 1, 1}},   {0, {0, 0, 0, 0, 0, 0}},
  };
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(c.flags);
    SessionPtr session = CreateSession("127.0.0.1", 80, 1, nullptr, "u", "p", c.flags);
    ASSERT_NE(session, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(session->serviceFlags[i], c.serviceFlags[i]) << i;
    // Bits 6 and above are ignored, not stored past the six flags.
    EXPECT_TRUE(AllZero(session->deviceInfo, sizeof session->deviceInfo));
  }
}

// ---- The fresh record.

TEST_F(CreateTest, FreshSessionStartsDisconnectedAndEmpty) {
  SessionPtr session = CreateSession("127.0.0.1", 80, 3, "aux", "user", "pass", 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->state, STATE_CONNECT);
  // A record that was merely zero-filled would fail here: no socket is written as -1.
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(session->lastGroupFrames, 0);
  EXPECT_EQ(session->videoValueA, 0u);
  EXPECT_EQ(session->videoGroupId, 0u);
  EXPECT_EQ(session->videoValueC, 0u);
  EXPECT_EQ(session->videoFrameByte, 0);
  EXPECT_EQ(session->dataLength, 0);
  EXPECT_EQ(session->data, nullptr);
  EXPECT_EQ(session->extraData, nullptr);
  EXPECT_TRUE(AllZero(session->deviceInfo, sizeof session->deviceInfo));
  EXPECT_EQ(session->groupId, 0u);
  EXPECT_EQ(session->groupFrames, 0);
  EXPECT_EQ(session->deadline, 0u);
  EXPECT_EQ(session->nextKeepAlive, 0u);
  EXPECT_EQ(session->messageLength, 0);
  EXPECT_EQ(session->receivedBytes, 0u);
  EXPECT_EQ(session->audioSequence, 0u);
  EXPECT_TRUE(AllZero(session->rxBuffer, sizeof session->rxBuffer));

  const SendQueue& queue = session->sendQueue;
  EXPECT_EQ(queue.head, nullptr);
  EXPECT_EQ(queue.tail, nullptr);
  EXPECT_EQ(queue.count, 0);
  EXPECT_EQ(queue.mediaCount, 0u);
  EXPECT_EQ(queue.sentOffset, 0u);
  // With the whole pool free, the first AcquireBuffer on a fresh queue hands out pool[0], which
  // SessionsShareNoState relies on.
  for (const SendBuffer& buffer : queue.pool) EXPECT_EQ(buffer.inUse, 0);
}

// Each slot holds its own operation: two swapped slots of the same type would pass a check
// for non-null pointers and fail here.
TEST_F(CreateTest, FreshSessionHasEachOperationInItsOwnSlot) {
  SessionPtr session = test::CreateDefaultSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->Close, &Close);
  EXPECT_EQ(session->Release, &Release);
  EXPECT_EQ(session->SendAudio, &SendAudio);
  EXPECT_EQ(session->SendAudioEx, &SendAudioEx);
  EXPECT_EQ(session->SendCtrl, &SendCtrl);
  EXPECT_EQ(session->Process, &Process);
  EXPECT_EQ(session->Wait, &Wait);

  // The queue's operations are private to it: its slots are the ones InitSendQueue fills,
  // and send_queue_test reaches each of them through the table.
  SendQueue reference{};
  // Fills a second queue just to learn the addresses that belong in the slots.
  InitSendQueue(&reference);
  const SendQueue& queue = session->sendQueue;
  EXPECT_EQ(queue.Destroy, reference.Destroy);
  EXPECT_EQ(queue.Push, reference.Push);
  EXPECT_EQ(queue.Remove, reference.Remove);
  EXPECT_EQ(queue.Clear, reference.Clear);
  EXPECT_EQ(queue.AcquireBuffer, reference.AcquireBuffer);
  EXPECT_EQ(queue.Flush, reference.Flush);
  reference.Destroy(&reference);
}

TEST_F(CreateTest, PasswordTextIsNotKeptInTheRecord) {
  // Fifteen characters is the longest password accepted, and a text this long is very unlikely to
  // turn up in the record by chance.
  const std::string password = "Open-Sesame-15c";
  SessionPtr session = CreateSession("127.0.0.1", 80, 1, nullptr, "user", password.c_str(), 0);
  ASSERT_NE(session, nullptr);
  const auto* begin = reinterpret_cast<const uint8_t*>(session.get());
  const auto* end = begin + sizeof(NetSession);
  // std::search returns end when nothing matches. The scan covers the record's own bytes, not
  // memory that its pointers lead to.
  EXPECT_EQ(std::search(begin, end, password.begin(), password.end()), end);
}

TEST_F(CreateTest, EveryCreationStartsTheSocketsLayerOnce) {
  SessionPtr first = test::CreateDefaultSession();
  SessionPtr second = test::CreateDefaultSession();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(fake::StartupCount(), 2);
  EXPECT_EQ(CreateSession(std::string(64, 'h').c_str(), 80, 1, nullptr, "u", "p", 0), nullptr);
  // Two accepted creations and one refused make three.
  EXPECT_EQ(fake::StartupCount(), 3);
}

TEST_F(CreateTest, SessionsShareNoState) {
  SessionPtr first = CreateSession("127.0.0.1", 80, 1, "aux", "user", "pass", 0x04);
  SessionPtr second = CreateSession("127.0.0.1", 80, 1, "aux", "user", "pass", 0x04);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // A packet queued in one session is not seen by the other.
  SendQueue* firstQueue = &first->sendQueue;
  // The operations are plain function pointers, so the queue has to be passed to its own
  // operation.
  SendBuffer* buffer = firstQueue->AcquireBuffer(firstQueue);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer, &firstQueue->pool[0]);
  // Kind and length are filled in before Push hands the buffer to the queue.
  buffer->kind = KIND_CONTROL;
  buffer->length = 20;
  firstQueue->Push(firstQueue, buffer);
  EXPECT_EQ(second->sendQueue.count, 0);
  EXPECT_EQ(second->sendQueue.pool[0].inUse, 0);

  // Releasing one leaves the other whole and usable.
  first.reset();
  // The first session was released with a packet still queued; the texts of the second must not
  // have been freed or cleared with it.
  EXPECT_EQ(std::string(second->host), "127.0.0.1");
  EXPECT_EQ(std::string(second->userName), "user");
  EXPECT_EQ(std::string(second->auxName), "aux");
  EXPECT_EQ(second->serviceFlags[2], 1);
  SendQueue* secondQueue = &second->sendQueue;
  SendBuffer* secondBuffer = secondQueue->AcquireBuffer(secondQueue);
  ASSERT_NE(secondBuffer, nullptr);
  // Compared with the second session's own pool, so a pool shared between sessions would fail.
  EXPECT_EQ(secondBuffer, &secondQueue->pool[0]);
  secondBuffer->kind = KIND_CONTROL;
  secondBuffer->length = 20;
  secondQueue->Push(secondQueue, secondBuffer);
  EXPECT_EQ(secondQueue->count, 1);
}

}  // namespace
}  // namespace netsession
