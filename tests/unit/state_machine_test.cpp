// The connection state machine driven step by step over the scripted platform and clock.
#include "protocol/state_machine.h"

#include <functional>

#include "internal_interface/shared_fields.h"
#include "platform/platform.h"
#include "session/session_ops.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

// Tells the fake platform what the next calls should return, makes one Step, and checks the event,
// state, deadline and socket that follow. One step makes one move, so a login takes a connect
// step, a login step and a step that reads the reply. The clock moves only when a test sets it; a
// deadline lies 3 seconds ahead and has passed only once the clock is beyond it. Most failures
// lead straight back to STATE_CONNECT, while a refused login goes through STATE_LOGIN_FAILED and
// the pause of STATE_RETRY_WAIT. Tables hold one row per outcome.
constexpr uint32_t kT0 = 1000000;  // the fake clock after Reset
// The deadline of a new session, and the value it gets back when the login succeeds.
constexpr uint32_t kNoDeadline = 0;

using StateMachineTest = SessionTest;

TEST(ProcessTest, NullSessionGivesMinusOne) {
  // The event is unsigned, so -1 appears as all bits set.
  EXPECT_EQ(Process(nullptr), 0xFFFFFFFFu);
}

// ---- STATE_CONNECT

struct ConnectCase {
  const char* name;
  // Sets up the fake for the one connecting step that the test makes.
  std::function<void()> arrange;
  std::string host;
  uint32_t event;
  int32_t state;
  uint32_t deadline;
};

class ConnectOutcomeTest : public SessionTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectOutcomeTest, FirstStepStartsTheAttempt) {
  const ConnectCase& c = GetParam();
  SessionOptions options;
  options.host = c.host;
  Open(options);
  // Runs after Open, so that the step below is what uses up the scripted result.
  c.arrange();

  EXPECT_EQ(Step(), c.event);
  EXPECT_EQ(session->state, c.state);
  EXPECT_EQ(session->deadline, c.deadline);
  // In this table a row that ends in STATE_CONNECT is a failed attempt; the others hold an open
  // socket.
  bool connecting = c.state != STATE_CONNECT;
  EXPECT_EQ(session->socket >= 0, connecting);
  EXPECT_EQ(fake::OpenSocketCount(), connecting ? 1 : 0) << "a failed attempt leaves no socket";
}

// Would-block and in-progress both mean that the connect is under way, so they start the 3 second
// deadline and report nothing. A connect that fails, a socket that cannot be made or set
// non-blocking, and an unknown name each report EVENT_CONNECT_FAILED in the same step and set no
// deadline.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConnectOutcomeTest,
    ::testing::Values(
        ConnectCase{"ConnectedAtOnce", [] {}, "10.0.0.1", EVENT_NONE, STATE_CONNECTED, kNoDeadline},
        ConnectCase{"WouldBlock", [] { fake::ScriptConnect(platform::kErrWouldBlock); }, "10.0.0.1",
                    EVENT_NONE, STATE_CONNECTING, kT0 + 3},
        ConnectCase{"InProgress", [] { fake::ScriptConnect(platform::kErrInProgress); }, "10.0.0.1",
                    EVENT_NONE, STATE_CONNECTING, kT0 + 3},
        ConnectCase{"Refused", [] { fake::ScriptConnect(platform::kErrConnRefused); }, "10.0.0.1",
                    EVENT_CONNECT_FAILED, STATE_CONNECT, kNoDeadline},
        ConnectCase{"Unreachable", [] { fake::ScriptConnect(platform::kErrNetUnreach); },
                    "10.0.0.1", EVENT_CONNECT_FAILED, STATE_CONNECT, kNoDeadline},
        ConnectCase{"NoSocket", [] { fake::FailNextSocket(); }, "10.0.0.1", EVENT_CONNECT_FAILED,
                    STATE_CONNECT, kNoDeadline},
        ConnectCase{"NonBlockingRefused", [] { fake::FailNextNonBlocking(platform::kErrInvalid); },
                    "10.0.0.1", EVENT_CONNECT_FAILED, STATE_CONNECT, kNoDeadline},
        ConnectCase{"NameUnknown", [] {}, "camera.invalid", EVENT_CONNECT_FAILED, STATE_CONNECT,
                    kNoDeadline},
        ConnectCase{"NameKnown", [] { fake::AddHost("camera.local", 0x0A00000Au); }, "camera.local",
                    EVENT_NONE, STATE_CONNECTED, kNoDeadline}),
    CaseName());

// A session group looks names up itself and hands the answer to the next attempt alone.
class HandedLookupTest : public SessionTest {
 protected:
  // Does not call the base SetUp: the session has to be opened with a host name, so that an
  // attempt needs a lookup.
  void SetUp() override {
    fake::Reset();
    SessionOptions options;
    options.host = "camera.local";
    Open(options);
    fake::AddHost("camera.local", 0x0A00000Au);
  }
};

TEST_F(HandedLookupTest, AnAddressServesOneAttemptWithoutALookup) {
  // Differs from the address registered for the name, so the address connected to tells which of
  // the two was used.
  HandLookupAddress(session, 0x0B00000Au);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_CONNECTED);
  EXPECT_EQ(fake::CountCalls("resolve"), 0);
  EXPECT_EQ(fake::LastConnectAddress(), 0x0B00000Au);

  CloseSession();
  // The first step after Close only reports the missing socket; the second one connects, and the
  // handed address is used up by then.
  EXPECT_EQ(Step(), EVENT_DISCONNECTED);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(fake::CountCalls("resolve"), 1) << "the next attempt looks the name up itself";
  EXPECT_EQ(fake::LastConnectAddress(), 0x0A00000Au);
}

TEST_F(HandedLookupTest, AFailureIsTheAttemptsFailureAtTheLookupStep) {
  HandLookupFailure(session, platform::kErrTimedOut);
  EXPECT_EQ(Step(), EVENT_CONNECT_FAILED);
  EXPECT_EQ(session->state, STATE_CONNECT);
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_NAME_LOOKUP);
  EXPECT_EQ(session->diagnostics.platformError, platform::kErrTimedOut);
  // A failed lookup ends the attempt before a socket is opened, so there is none to clean up.
  EXPECT_EQ(fake::CountCalls("socket"), 0);
  EXPECT_EQ(fake::CountCalls("resolve"), 0);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_CONNECTED) << "the failure served one attempt alone";
}

TEST_F(StateMachineTest, ConnectedAtOnceLeavesAnEarlierDeadlineAlone) {
  // Far behind the fake clock, yet the step succeeds: a connect that is accepted at once neither
  // checks nor writes the deadline.
  session->deadline = 1234;
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_CONNECTED);
  EXPECT_EQ(session->deadline, 1234u);
}

// Outside the test because session->Close is a plain function pointer, which cannot carry a
// captured counter.
int closeCalls = 0;
int32_t CountingClose(NetSession* session) {
  ++closeCalls;
  // Hands over to the real Close, so the session still goes through its normal shutdown.
  return Close(session);
}

// The state machine has to close through session->Close. Calling the function directly would skip
// a replacement put in the table, and the counter would stay at 0.
TEST_F(StateMachineTest, FailuresCloseThroughTheOperationTable) {
  session->Close = CountingClose;
  // The counter lives as long as the program, so a repeated run would otherwise start with old
  // calls.
  closeCalls = 0;
  fake::ScriptConnect(platform::kErrConnRefused);
  ASSERT_EQ(Step(), EVENT_CONNECT_FAILED);
  EXPECT_EQ(closeCalls, 1);
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  fake::QueueRecvError(platform::kErrConnReset);
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  // One close for the refused connect and one for the broken connection; going online in between
  // adds none.
  EXPECT_EQ(closeCalls, 2);
}

// A failed connect has no pause, unlike a refused login: the clock stands still here and the
// second attempt is made all the same.
TEST_F(StateMachineTest, FailedConnectIsRetriedOnTheVeryNextStep) {
  fake::ScriptConnect(platform::kErrConnRefused);
  EXPECT_EQ(Step(), EVENT_CONNECT_FAILED);
  EXPECT_EQ(fake::CountCalls("connect"), 1);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(fake::CountCalls("connect"), 2);
  EXPECT_EQ(session->state, STATE_CONNECTED);
}

// ---- STATE_CONNECTING

struct ConnectingCase {
  const char* name;
  uint32_t secondsLater;  // clock of the step after the connect began at kT0
  std::function<void()> script;
  uint32_t event;
  int32_t state;
  // A failure leaves the connect deadline as it was; a completed connection sets a new one from
  // the current clock.
  uint32_t deadline;
  int waits;  // readiness waits the step makes
};

class ConnectingTest : public SessionTest, public ::testing::WithParamInterface<ConnectingCase> {};

TEST_P(ConnectingTest, OneLookAtTheConnectionInProgress) {
  const ConnectingCase& c = GetParam();
  fake::ScriptConnect(platform::kErrWouldBlock);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(session->state, STATE_CONNECTING);
  int32_t socket = session->socket;
  // Set after the connect step, so the deadline under test stays at kT0 + 3.
  fake::SetNow(kT0 + c.secondsLater);
  c.script();
  size_t mark = fake::Calls().size();

  EXPECT_EQ(Step(), c.event);
  EXPECT_EQ(session->state, c.state);
  EXPECT_EQ(session->deadline, c.deadline);
  EXPECT_EQ(CallsSince(mark, "wait"), c.waits);
  if (c.waits > 0) {
    // The first call of the step, which is therefore the wait itself with nothing before it.
    const fake::Call& wait = fake::Calls()[mark];
    EXPECT_EQ(wait.name, "wait");
    EXPECT_EQ(wait.socket, socket);
    EXPECT_EQ(wait.argument, platform::kWaitWrite) << "only writability shows the completion";
    EXPECT_EQ(wait.timeoutMicroseconds, kConnectPollMicroseconds);
  }
  // While the connection lives it must keep the same socket; after a failure the socket is closed
  // and the field is -1.
  bool open = c.state == STATE_CONNECTING || c.state == STATE_CONNECTED;
  EXPECT_EQ(fake::OpenSocketCount(), open ? 1 : 0);
  EXPECT_EQ(session->socket, open ? socket : -1);
}

// The deadline is checked before the socket. At 3 seconds it has not passed and the wait still
// decides; at 4 the step times out without a wait, and at 9 it does so even though the socket
// would be writable. A connection completed at 2 seconds gets the deadline 2 + 3 = 5. An
// interrupted wait changes nothing, while another wait error ends the attempt.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectingTest,
    ::testing::Values(
        ConnectingCase{"StillInProgress", 0, [] { fake::ScriptWait(0, 0); }, EVENT_NONE,
                       STATE_CONNECTING, kT0 + 3, 1},
        ConnectingCase{"WaitInterrupted", 1,
                       [] { fake::ScriptWait(-1, 0, platform::kErrInterrupted); }, EVENT_NONE,
                       STATE_CONNECTING, kT0 + 3, 1},
        ConnectingCase{"WaitFails", 1, [] { fake::ScriptWait(-1, 0, platform::kErrInvalid); },
                       EVENT_DISCONNECTED, STATE_CONNECT, kT0 + 3, 1},
        ConnectingCase{"Completed", 2, [] { fake::ScriptWait(1, platform::kWaitWrite); },
                       EVENT_NONE, STATE_CONNECTED, kT0 + 2 + 3, 1},
        ConnectingCase{"PendingErrorSet", 1,
                       [] {
                         // A socket also becomes writable when the connect has failed, so the
                         // pending error has to be read before the connection counts as made.
                         fake::ScriptWait(1, platform::kWaitWrite);
                         fake::ScriptPendingError(0, platform::kErrConnRefused);
                       },
                       EVENT_DISCONNECTED, STATE_CONNECT, kT0 + 3, 1},
        ConnectingCase{"PendingErrorUnreadable", 1,
                       [] {
                         fake::ScriptWait(1, platform::kWaitWrite);
                         // Here reading the pending error fails itself, which is treated like a
                         // failed connect.
                         fake::ScriptPendingError(-1, platform::kErrNotSocket);
                       },
                       EVENT_DISCONNECTED, STATE_CONNECT, kT0 + 3, 1},
        ConnectingCase{"DeadlineEqualToNowHasNotPassed", 3, [] { fake::ScriptWait(0, 0); },
                       EVENT_NONE, STATE_CONNECTING, kT0 + 3, 1},
        ConnectingCase{"CompletedAtTheDeadline", 3,
                       [] { fake::ScriptWait(1, platform::kWaitWrite); }, EVENT_NONE,
                       STATE_CONNECTED, kT0 + 3 + 3, 1},
        ConnectingCase{"OneSecondPastTheDeadline", 4, [] {}, EVENT_TIMEOUT, STATE_CONNECT, kT0 + 3,
                       0},
        ConnectingCase{"PastTheDeadlineEvenIfWritable", 9,
                       [] { fake::ScriptWait(1, platform::kWaitWrite); }, EVENT_TIMEOUT,
                       STATE_CONNECT, kT0 + 3, 0}),
    CaseName());

// An interrupted wait says nothing about the connection, so three in a row must neither end the
// attempt nor open a second one; the login goes out once, after completion.
TEST_F(StateMachineTest, InterruptedWaitsKeepLookingUntilTheConnectionStands) {
  fake::ScriptConnect(platform::kErrInProgress);
  ASSERT_EQ(Step(), EVENT_NONE);
  for (int i = 0; i < 3; ++i) {
    fake::ScriptWait(-1, 0, platform::kErrInterrupted);
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(session->state, STATE_CONNECTING);
  }
  fake::ScriptWait(1, platform::kWaitWrite);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_CONNECTED);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
  EXPECT_EQ(PacketCodes(fake::SentOnAnySocket()), std::vector<uint32_t>{format::kCmdLogin});
}

// ---- STATE_CONNECTED and STATE_LOGIN_WAIT

TEST_F(StateMachineTest, ConnectedStepSendsTheLoginAndStartsTheLoginDeadline) {
  ASSERT_EQ(Step(), EVENT_NONE);
  // The login deadline runs from the step that sends the login and not from the connect, so it
  // becomes kT0 + 8.
  fake::SetNow(kT0 + 5);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
  EXPECT_EQ(session->deadline, kT0 + 5 + 3);
  EXPECT_EQ(PacketCodes(fake::Sent(session->socket)), std::vector<uint32_t>{format::kCmdLogin});
}

TEST_F(StateMachineTest, LoginTimesOutOneSecondAfterItsDeadline) {
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(session->deadline, kT0 + 3);
  // At 3 seconds the clock equals the deadline, which does not count as passed.
  for (uint32_t later : {0u, 1u, 2u, 3u}) {
    fake::SetNow(kT0 + later);
    EXPECT_EQ(Step(), EVENT_NONE) << later << " s after the login";
    EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
  }
  fake::SetNow(kT0 + 4);
  EXPECT_EQ(Step(), EVENT_TIMEOUT);
  EXPECT_EQ(session->state, STATE_CONNECT);
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  // The session was never online, so closing it sends no logout.
  EXPECT_EQ(CountCode(fake::SentOnAnySocket(), format::kCmdLogout), 0);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(fake::CountCalls("connect"), 2);
}

struct LoginReplyCase {
  const char* name;
  int32_t flags;
  Bytes reply;
  uint32_t event;
  int32_t state;
  // The talk flag, serviceFlags[2], after the reply; it decides whether the next login asks for
  // talk.
  int32_t talkAfter;
};

Bytes InfoGranting(uint8_t services) {
  DeviceInfoFields f;
  f.grantedServices = services;
  return DeviceInfoBlock(f);
}

class LoginReplyTest : public SessionTest, public ::testing::WithParamInterface<LoginReplyCase> {};

TEST_P(LoginReplyTest, ReplyDecidesTheLogin) {
  const LoginReplyCase& c = GetParam();
  SessionOptions options;
  // Adds a second service that most of the replies do not grant, to show that only the talk flag
  // is ever cleared by a login.
  options.flags = c.flags | 0x01;
  Open(options);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(Step(), EVENT_NONE);
  // A refusal must leave this value alone; the pause gets its own deadline in the step after.
  uint32_t loginDeadline = session->deadline;

  EXPECT_EQ(Deliver(c.reply), c.event);
  EXPECT_EQ(session->state, c.state);
  EXPECT_EQ(session->serviceFlags[2], c.talkAfter);
  EXPECT_EQ(session->serviceFlags[0], 1) << "other services stay as requested";
  // The refusal is reported with the socket still open, and the following step closes it.
  EXPECT_GE(session->socket, 0) << "the socket stays open until the next step";
  if (c.state == STATE_ONLINE) {
    EXPECT_EQ(session->deadline, kNoDeadline);
    // The block is copied unchanged from behind the reply's control header.
    EXPECT_EQ(Bytes(session->deviceInfo, session->deviceInfo + format::kDeviceInfoSize),
              Bytes(c.reply.begin() + format::kOffCtrlPayload, c.reply.end()));
  } else {
    EXPECT_EQ(session->deadline, loginDeadline);
  }
}

// EVENT_LOGIN_OK_NO_TALK needs talk to be requested and bit 0x04 to be missing; 0xFB grants all
// the other bits and still counts as refused. Talk that was granted without a request stays off. A
// refused login keeps the flag at 1, so the next attempt asks again. Only kReasonOverMax gives
// EVENT_LOGIN_BUSY; an unknown or missing reason is a denial.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginReplyTest,
    ::testing::Values(
        LoginReplyCase{"TalkGranted", NETSESSION_SERVICE_TALK, LoginOk(InfoGranting(0x04)),
                       EVENT_LOGIN_OK, STATE_ONLINE, 1},
        LoginReplyCase{"TalkRefused", NETSESSION_SERVICE_TALK, LoginOk(InfoGranting(0x00)),
                       EVENT_LOGIN_OK_NO_TALK, STATE_ONLINE, 0},
        LoginReplyCase{"EverythingButTalkGranted", NETSESSION_SERVICE_TALK,
                       LoginOk(InfoGranting(0xFB)), EVENT_LOGIN_OK_NO_TALK, STATE_ONLINE, 0},
        LoginReplyCase{"TalkNotRequested", 0, LoginOk(InfoGranting(0x00)), EVENT_LOGIN_OK,
                       STATE_ONLINE, 0},
        LoginReplyCase{"TalkNotRequestedButGranted", 0, LoginOk(InfoGranting(0x04)), EVENT_LOGIN_OK,
                       STATE_ONLINE, 0},
        LoginReplyCase{"Busy", NETSESSION_SERVICE_TALK, LoginFailed(format::kReasonOverMax),
                       EVENT_LOGIN_BUSY, STATE_LOGIN_FAILED, 1},
        LoginReplyCase{"BadCredentials", NETSESSION_SERVICE_TALK, LoginFailed(format::kReasonAuth),
                       EVENT_LOGIN_DENIED, STATE_LOGIN_FAILED, 1},
        LoginReplyCase{"UnknownReason", NETSESSION_SERVICE_TALK, LoginFailed(FourCC("QQQQ")),
                       EVENT_LOGIN_DENIED, STATE_LOGIN_FAILED, 1},
        LoginReplyCase{"NoReason", NETSESSION_SERVICE_TALK, CtrlMessage(format::kCmdLoginFailed),
                       EVENT_LOGIN_DENIED, STATE_LOGIN_FAILED, 1}),
    CaseName());

// A message of an unknown kind, dropped while the login is awaited, that leaves `filler`
// in rxBuffer from offset 16 on.
Bytes DroppedMessageLeaving(const Bytes& filler) {
  // Declares the filler as payload, so the whole message is received before it is dropped.
  Bytes m =
      RawMessage(FourCC("JUNK"), format::kCommonHeaderLength, static_cast<uint32_t>(filler.size()));
  std::copy(filler.begin(), filler.end(), m.begin() + format::kCommonHeaderLength);
  return m;
}

// Starts its tests in STATE_LOGIN_WAIT, with the login sent and no reply read.
class LoginWaitTest : public SessionTest {
 public:
  void SetUp() override {
    // Opens the default session that the two steps below need: one connects, one sends the login.
    SessionTest::SetUp();
    ASSERT_EQ(Step(), EVENT_NONE);
    ASSERT_EQ(Step(), EVENT_NONE);
    ASSERT_EQ(session->state, STATE_LOGIN_WAIT);
  }
};

TEST_F(LoginWaitTest, ShortReasonIsAnUnknownReasonNotStaleBytes) {
  // rxBuffer offsets 20..23 hold "OVMX" from the dropped message; the reply has two bytes.
  Bytes filler = FourBytes(format::kCmdLoginFailed);
  Bytes reason = FourBytes(format::kReasonOverMax);
  filler.insert(filler.end(), reason.begin(), reason.end());
  ASSERT_EQ(Deliver(DroppedMessageLeaving(filler)), EVENT_NONE);
  // The two bytes sent are the same as the first two left in the buffer. Reading four bytes
  // regardless of the length would complete the old reason and report EVENT_LOGIN_BUSY instead.
  Bytes reply = CtrlMessage(format::kCmdLoginFailed, {reason[0], reason[1]});

  EXPECT_EQ(Deliver(reply), EVENT_LOGIN_DENIED);
  EXPECT_EQ(session->state, STATE_LOGIN_FAILED);
}

TEST_F(LoginWaitTest, ControlMessageShorterThanItsCommandIsDropped) {
  // rxBuffer offsets 16..19 hold "LSUC"; the short message brings only its first two bytes.
  Bytes filler = FourBytes(format::kCmdLoginOk);
  Bytes info = DeviceInfoBlock();
  filler.insert(filler.end(), info.begin(), info.end());
  ASSERT_EQ(Deliver(DroppedMessageLeaving(filler)), EVENT_NONE);
  // The header claims 18 bytes, 16 common ones and only two of the four command bytes.
  Bytes shortCtrl = RawMessage(format::kMagicCtrl, 18, 0);
  shortCtrl[16] = filler[0];
  shortCtrl[17] = filler[1];

  // If the length were not checked, the two old bytes behind the message would complete the
  // command and log the session in.
  EXPECT_EQ(Deliver(shortCtrl), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
  EXPECT_EQ(Deliver(LoginOk()), EVENT_LOGIN_OK) << "a whole reply still logs in";
}

TEST_F(LoginWaitTest, ShortDeviceBlockIsCopiedAndZeroFilled) {
  // From no block at all up to 105 bytes, one short of the full 106.
  for (size_t length : {size_t{0}, size_t{4}, size_t{5}, size_t{50}, size_t{105}}) {
    SCOPED_TRACE(length);
    // The round before ended online, so a new session is needed to wait for a login again.
    Open(SessionOptions{});
    ASSERT_EQ(Step(), EVENT_NONE);
    ASSERT_EQ(Step(), EVENT_NONE);
    std::memset(session->deviceInfo, 0x77, sizeof session->deviceInfo);  // an earlier login's
    // Fills the receive buffer with 0xEE, so a copy that runs past the short block brings visible
    // bytes along.
    ASSERT_EQ(Deliver(DroppedMessageLeaving(Bytes(200, 0xEE))), EVENT_NONE);
    Bytes block = DeviceInfoBlock();
    block.resize(length);

    uint32_t event = Deliver(LoginOk(block));

    Bytes expected = block;
    // The missing tail must read as zeros, neither 0x77 from the earlier block nor 0xEE from the
    // buffer.
    expected.resize(format::kDeviceInfoSize, 0);
    EXPECT_EQ(Bytes(session->deviceInfo, session->deviceInfo + format::kDeviceInfoSize), expected);
    // A block that ends before the granted services byte has a zero there, so talk counts as
    // refused although the login succeeds.
    bool talkGranted = length > format::kInfoOffGrantedServices;
    EXPECT_EQ(event, talkGranted ? EVENT_LOGIN_OK : EVENT_LOGIN_OK_NO_TALK);
    EXPECT_EQ(session->state, STATE_ONLINE);
  }
}

TEST_F(LoginWaitTest, LongDeviceBlockKeepsItsFirst106Bytes) {
  Bytes block = DeviceInfoBlock();
  Bytes reply = block;
  // The 30 extra bytes must neither be refused nor be written behind deviceInfo.
  reply.resize(block.size() + 30, 0x99);
  EXPECT_EQ(Deliver(LoginOk(reply)), EVENT_LOGIN_OK);
  EXPECT_EQ(Bytes(session->deviceInfo, session->deviceInfo + format::kDeviceInfoSize), block);
}

struct EarlyMessageCase {
  const char* name;
  Bytes message;
};

class EarlyMessageTest : public LoginWaitTest,
                         public ::testing::WithParamInterface<EarlyMessageCase> {};

// Before the login reply a message of another kind is read and thrown away without any effect on
// the session. The later LoginOk shows that the stream is still read at the right place.
TEST_P(EarlyMessageTest, DroppedBeforeTheLoginReply) {
  EXPECT_EQ(Deliver(GetParam().message), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
  EXPECT_EQ(session->data, nullptr);
  EXPECT_EQ(session->dataLength, 0);
  // The service type message carries 0 and would clear this flag if it were acted on.
  EXPECT_EQ(session->serviceFlags[2], 1);
  // Likewise the video message would be counted here.
  EXPECT_EQ(session->groupFrames, 0);
  EXPECT_EQ(Deliver(LoginOk()), EVENT_LOGIN_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EarlyMessageTest,
    ::testing::Values(EarlyMessageCase{"Video", VideoMessage({.groupId = 5}, Bytes(8, 1))},
                      EarlyMessageCase{"Audio", AudioMessage({}, Bytes(8, 2))},
                      EarlyMessageCase{"Ack", CtrlMessage(format::kCmdAck)},
                      EarlyMessageCase{"Event", CtrlMessage(format::kCmdEvent, Bytes(4, 0x0F))},
                      EarlyMessageCase{"ServiceType", CtrlMessage(format::kCmdServiceType, {0})},
                      EarlyMessageCase{"HostCommand", CtrlMessage(FourCC("ABCD"), Bytes(3, 3))},
                      EarlyMessageCase{"UnknownKind", RawMessage(FourCC("ZZZZ"), 16, 8)}),
    CaseName());

// ---- Refused login and the retry pause

TEST_F(LoginWaitTest, RefusedLoginClosesThenPausesBeforeTheNextAttempt) {
  fake::SetNow(kT0 + 1);
  ASSERT_EQ(Deliver(LoginFailed(format::kReasonOverMax)), EVENT_LOGIN_BUSY);
  ASSERT_EQ(fake::OpenSocketCount(), 1);

  // The pause starts in the step that closes the socket and not at the refusal, so the deadline is
  // 2 + 3 = 5 and not 4.
  fake::SetNow(kT0 + 2);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_RETRY_WAIT);
  EXPECT_EQ(session->deadline, kT0 + 2 + 3);
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  EXPECT_EQ(CountCode(fake::SentOnAnySocket(), format::kCmdLogout), 0) << "no logout";

  // 5 equals the deadline, so the pause still holds; it ends at 6.
  for (uint32_t later : {2u, 3u, 5u}) {
    fake::SetNow(kT0 + later);
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(session->state, STATE_RETRY_WAIT) << "at " << later;
  }
  fake::SetNow(kT0 + 6);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_CONNECT);
  EXPECT_EQ(fake::CountCalls("connect"), 1) << "the attempt is made by the step after";
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(fake::CountCalls("connect"), 2);
  EXPECT_EQ(session->state, STATE_CONNECTED);
}

// ---- STATE_ONLINE: keep-alive

TEST_F(StateMachineTest, KeepAliveGoesOutAtOnceThenEveryInterval) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  struct Tick {
    uint32_t secondsLater;
    bool keepAlive;
    uint32_t nextKeepAlive;
  };
  // A keep-alive is sent when the clock is beyond nextKeepAlive, which then becomes the time of
  // sending plus 3. So nothing goes out at 3, one at 4 moves the mark to 7, 7 is again too early,
  // and one at 9 moves it to 12 and not to 10: missed time is not made up.
  const Tick ticks[] = {{0, true, kT0 + 3},  {0, false, kT0 + 3}, {3, false, kT0 + 3},
                        {4, true, kT0 + 7},  {5, false, kT0 + 7}, {7, false, kT0 + 7},
                        {9, true, kT0 + 12}, {9, false, kT0 + 12}};
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.secondsLater);
    fake::SetNow(kT0 + tick.secondsLater);
    // Marked anew for each row, so only this step's bytes are compared.
    MarkSent();
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(SentSinceMark(), tick.keepAlive ? CtrlMessage(format::kCmdAck) : Bytes{});
    EXPECT_EQ(session->nextKeepAlive, tick.nextKeepAlive);
  }
}

TEST_F(StateMachineTest, FirstOnlineStepSendsTheKeepAliveBeforeReading) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  // Already waiting before the step, so the step has both something to send and something to read.
  fake::QueueIncoming(CtrlMessage(format::kCmdEventBegin));
  size_t mark = fake::Calls().size();
  EXPECT_EQ(Step(), EVENT_NONE);
  std::vector<std::string> io;
  // Other platform calls, such as waits, may lie between the two and are left out.
  for (size_t i = mark; i < fake::Calls().size(); ++i) {
    const std::string& name = fake::Calls()[i].name;
    if (name == "send" || name == "recv") io.push_back(name);
  }
  EXPECT_EQ(io, (std::vector<std::string>{"send", "recv"}));
}

TEST_F(StateMachineTest, KeepAliveWithoutAFreeBufferWaitsAWholeInterval) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  // Keeps the packets in the queue, so that the pool is full when the keep-alive falls due.
  fake::SetSendLimit(0);
  for (int i = 0; i < NETSESSION_SEND_BUFFERS; ++i) {
    ASSERT_EQ(session->SendCtrl(session, FourCC("FILL"), nullptr, 0), 0);
  }
  MarkSent();
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_ONLINE);
  // The timer moves on although no keep-alive could be queued, so the next try comes a whole
  // interval later.
  EXPECT_EQ(session->nextKeepAlive, kT0 + 3);
  EXPECT_EQ(session->sendQueue.count, NETSESSION_SEND_BUFFERS);

  fake::SetSendLimit(UINT32_MAX);
  // One packet leaves per step, so emptying the queue takes as many steps as there are buffers.
  for (int i = 0; i < NETSESSION_SEND_BUFFERS; ++i) EXPECT_EQ(Step(), EVENT_NONE);
  fake::SetNow(kT0 + 3);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdAck), 0) << "the skipped one stays skipped";
  EXPECT_EQ(CountCode(SentSinceMark(), FourCC("FILL")), NETSESSION_SEND_BUFFERS);
  fake::SetNow(kT0 + 4);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdAck), 1);
}

// nextKeepAlive is not reset by a new login. The second connection comes up at 2 seconds with the
// mark still at 3, so its first step sends none, unlike the first step of a new session.
TEST_F(StateMachineTest, KeepAliveTimerCarriesOverAReconnection) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  ASSERT_EQ(Step(), EVENT_NONE);  // keep-alive, next due after kT0 + 3
  fake::QueueRecvError(platform::kErrConnReset);
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  fake::SetNow(kT0 + 2);
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  MarkSent();
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdAck), 0) << "still ahead";
  // 4 is the first whole second beyond the mark at 3.
  fake::SetNow(kT0 + 4);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdAck), 1);
}

TEST_F(StateMachineTest, EachStepFlushesOnePacket) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  // Uses up the keep-alive that is due at once, which would otherwise mix with the three packets.
  ASSERT_EQ(Step(), EVENT_NONE);
  // SendCtrl tries to send at once, so the socket must take nothing while the packets are queued.
  fake::SetSendLimit(0);
  for (uint32_t command : {FourCC("ONE_"), FourCC("TWO_"), FourCC("THRE")}) {
    ASSERT_EQ(session->SendCtrl(session, command, nullptr, 0), 0);
  }
  fake::SetSendLimit(UINT32_MAX);
  MarkSent();
  for (int sent = 1; sent <= 3; ++sent) {
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(SplitPackets(SentSinceMark()).size(), static_cast<size_t>(sent));
  }
  EXPECT_EQ(PacketCodes(SentSinceMark()),
            (std::vector<uint32_t>{FourCC("ONE_"), FourCC("TWO_"), FourCC("THRE")}));
}

TEST_F(StateMachineTest, OnlineMessagesBecomeEvents) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  EXPECT_EQ(Deliver(VideoMessage({}, Bytes{1, 2, 3})), EVENT_VIDEO);
  EXPECT_EQ(session->dataLength, 3);
  // The message is read to its end and ignored, so the ones after it are still understood.
  EXPECT_EQ(Deliver(RawMessage(FourCC("ZZZZ"), 16, 4)), EVENT_NONE) << "unknown kinds: nothing";
  EXPECT_EQ(Deliver(CtrlMessage(format::kCmdEventEnd)), EVENT_EVEN);
  EXPECT_EQ(Deliver(CtrlMessage(format::kCmdLoginOk, DeviceInfoBlock())), EVENT_CTRL)
      << "a late login reply is a plain control message";
  EXPECT_EQ(session->state, STATE_ONLINE);
}

TEST_F(StateMachineTest, PartialMessageOfABrokenConnectionIsDropped) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  Bytes video = VideoMessage({}, Bytes(20, 9));
  // 10 bytes are less than the 16 of a common header, so the step keeps them and waits for more.
  fake::QueueIncoming(Bytes(video.begin(), video.begin() + 10));
  ASSERT_EQ(Step(), EVENT_NONE);
  fake::QueueRecvError(platform::kErrConnReset);
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  // Were the 10 old bytes kept, the reply would be joined to them and not be recognised.
  EXPECT_EQ(GoOnline(), EVENT_LOGIN_OK) << "the new connection's reply is read from its start";
}

// ---- Failures: each is reported once, and the next step connects again.

struct FailureCase {
  const char* name;
  std::function<void(SessionTest&)> arrange;  // leaves the failure for the next step
  uint32_t event;
  bool logout;  // the failure happened online, so Close sends the logout
};

class FailurePathTest : public SessionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailurePathTest, ReportedOnceThenReconnected) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  // Placed after arrange, so the login bytes sent on the way do not count.
  MarkSent();

  EXPECT_EQ(Step(), c.event);
  EXPECT_EQ(session->state, STATE_CONNECT);
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  // Whatever was still queued for the broken connection must not reach the next one.
  ExpectQueueEmpty();
  // A scripted send error hits one send only, so the logout that Close makes afterwards still goes
  // out.
  EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdLogout), c.logout ? 1 : 0);

  // Taken as a difference, because the failing connection has already made one connect.
  int connects = fake::CountCalls("connect");
  EXPECT_EQ(Step(), EVENT_NONE) << "the next step connects again at once";
  EXPECT_EQ(fake::CountCalls("connect"), connects + 1);
  EXPECT_EQ(session->state, STATE_CONNECTED);
}

// The rows follow a connection from the connect to the online state. Timeouts report
// EVENT_TIMEOUT, a failed start EVENT_CONNECT_FAILED, and the rest EVENT_DISCONNECTED. Only the
// rows that reach the online state expect a logout.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailurePathTest,
    ::testing::Values(
        FailureCase{"ConnectRefused",
                    [](SessionTest&) { fake::ScriptConnect(platform::kErrConnRefused); },
                    EVENT_CONNECT_FAILED, false},
        FailureCase{"ConnectTimedOut",
                    [](SessionTest& fx) {
                      StartConnecting(fx);
                      // One second beyond the 3 second deadline.
                      fake::AdvanceNow(4);
                    },
                    EVENT_TIMEOUT, false},
        FailureCase{"ConnectWaitFailed",
                    [](SessionTest& fx) {
                      StartConnecting(fx);
                      fake::ScriptWait(-1, 0, platform::kErrInvalid);
                    },
                    EVENT_DISCONNECTED, false},
        FailureCase{"ConnectPendingError",
                    [](SessionTest& fx) {
                      StartConnecting(fx);
                      fake::ScriptWait(1, platform::kWaitWrite);
                      fake::ScriptPendingError(0, platform::kErrTimedOut);
                    },
                    EVENT_DISCONNECTED, false},
        FailureCase{"LoginSendFailed",
                    [](SessionTest& fx) {
                      // Connects first, so that the scripted error meets the login itself.
                      ASSERT_EQ(fx.Step(), EVENT_NONE);
                      fake::ScriptSendError(platform::kErrConnReset);
                    },
                    EVENT_DISCONNECTED, false},
        FailureCase{"LoginRestFailed",
                    [](SessionTest& fx) {
                      ASSERT_EQ(fx.Step(), EVENT_NONE);
                      // Lets 10 bytes of the login out; the error then meets the rest, which is
                      // sent while the session waits for the reply.
                      fake::ScriptSendAccept(10);
                      ASSERT_EQ(fx.Step(), EVENT_NONE);
                      fake::ScriptSendError(platform::kErrConnReset);
                    },
                    EVENT_DISCONNECTED, false},
        FailureCase{"LoginTimedOut",
                    [](SessionTest& fx) {
                      ReachLoginWait(fx);
                      fake::AdvanceNow(4);
                    },
                    EVENT_TIMEOUT, false},
        FailureCase{"LoginReceiveFailed",
                    [](SessionTest& fx) {
                      ReachLoginWait(fx);
                      fake::QueueRecvError(platform::kErrConnReset);
                    },
                    EVENT_DISCONNECTED, false},
        FailureCase{"LoginEndOfStream",
                    [](SessionTest& fx) {
                      ReachLoginWait(fx);
                      // An orderly end of the stream is treated like a broken connection.
                      fake::QueueEndOfStream();
                    },
                    EVENT_DISCONNECTED, false},
        FailureCase{"KeepAliveFailed",
                    [](SessionTest& fx) {
                      // GoOnline leaves the first keep-alive still to be sent, so the error meets
                      // that one.
                      ASSERT_EQ(fx.GoOnline(), EVENT_LOGIN_OK);
                      fake::ScriptSendError(platform::kErrConnReset);
                    },
                    EVENT_DISCONNECTED, true},
        FailureCase{"OnlineFlushFailed",
                    [](SessionTest& fx) {
                      // Here the keep-alive is already out and none is due, so the error meets the
                      // flush of the queued packet.
                      fx.GoOnlineAndIdle();
                      // Answers the send that SendCtrl makes itself; the packet stays queued for
                      // the step that fails.
                      fake::ScriptSendAccept(0);
                      ASSERT_EQ(fx.session->SendCtrl(fx.session, FourCC("HOST"), nullptr, 0), 0);
                      fake::ScriptSendError(platform::kErrConnReset);
                    },
                    EVENT_DISCONNECTED, true},
        FailureCase{"OnlineReceiveFailed",
                    [](SessionTest& fx) {
                      fx.GoOnlineAndIdle();
                      fake::QueueRecvError(platform::kErrConnReset);
                    },
                    EVENT_DISCONNECTED, true},
        FailureCase{"OnlineEndOfStream",
                    [](SessionTest& fx) {
                      fx.GoOnlineAndIdle();
                      fake::QueueEndOfStream();
                    },
                    EVENT_DISCONNECTED, true},
        FailureCase{"OnlineHeaderTooLong",
                    [](SessionTest& fx) {
                      fx.GoOnlineAndIdle();
                      fake::QueueIncoming(
                          CommonHeader(format::kMagicVide, 48, format::kMaxMessageLength));
                      // The step that takes in the header reports nothing yet; the one after it
                      // ends the connection.
                      ASSERT_EQ(fx.Step(), EVENT_NONE);
                    },
                    EVENT_DISCONNECTED, true}),
    CaseName());

// ---- The host's Close in each state

struct HostCloseCase {
  const char* name;
  std::function<void(SessionTest&)> reach;
  uint32_t secondsLater;  // clock of the step after the Close
  uint32_t event;
  int32_t state;
  int logouts;  // sent in all: one when Close found the session online, else none
};

class HostCloseTest : public SessionTest, public ::testing::WithParamInterface<HostCloseCase> {};

// Close does not change the state, so the next step finds a state that no longer fits the missing
// socket and has to resolve it without sending anything.
TEST_P(HostCloseTest, NextStepDealsWithTheMissingSocket) {
  const HostCloseCase& c = GetParam();
  c.reach(*this);
  int32_t stateBefore = session->state;
  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(session->state, stateBefore) << "Close leaves the state alone";
  EXPECT_EQ(session->socket, -1);
  // Set after the Close, so a logout sent by Close is not counted here; the total at the end
  // covers that.
  MarkSent();
  fake::AdvanceNow(c.secondsLater);

  EXPECT_EQ(Step(), c.event);
  EXPECT_EQ(session->state, c.state);
  EXPECT_EQ(SentSinceMark(), Bytes{}) << "nothing more goes out, no second logout";
  EXPECT_EQ(CountCode(fake::SentOnAnySocket(), format::kCmdLogout), c.logouts);
}

void ReachOnline(SessionTest& fx) {
  ASSERT_EQ(fx.GoOnline(), EVENT_LOGIN_OK);
}

// Ends with the refusal reported and the socket still open.
void ReachLoginFailed(SessionTest& fx) {
  ReachLoginWait(fx);
  ASSERT_EQ(fx.Deliver(LoginFailed(format::kReasonAuth)), EVENT_LOGIN_DENIED);
}

void ReachRetryWait(SessionTest& fx) {
  ReachLoginFailed(fx);
  // This step closes the socket and begins the pause.
  ASSERT_EQ(fx.Step(), EVENT_NONE);
  ASSERT_EQ(fx.session->state, STATE_RETRY_WAIT);
}

// The deadline is looked at before the socket, so a Close after 4 seconds is reported as
// EVENT_TIMEOUT and not as EVENT_DISCONNECTED. A session that never connected simply connects. In
// the two states after a refused login the missing socket is expected, so there is no event and
// the pause starts or goes on. The logout is sent only from STATE_ONLINE, whether or not a
// keep-alive is due.
INSTANTIATE_TEST_SUITE_P(
    States, HostCloseTest,
    ::testing::Values(
        HostCloseCase{"NeverConnected", [](SessionTest&) {}, 0, EVENT_NONE, STATE_CONNECTED, 0},
        HostCloseCase{"Connecting", StartConnecting, 0, EVENT_DISCONNECTED, STATE_CONNECT, 0},
        HostCloseCase{"ConnectingPastDeadline", StartConnecting, 4, EVENT_TIMEOUT, STATE_CONNECT,
                      0},
        HostCloseCase{"Connected", [](SessionTest& fx) { ASSERT_EQ(fx.Step(), EVENT_NONE); }, 0,
                      EVENT_DISCONNECTED, STATE_CONNECT, 0},
        HostCloseCase{"LoginWait", ReachLoginWait, 0, EVENT_DISCONNECTED, STATE_CONNECT, 0},
        HostCloseCase{"LoginWaitPastDeadline", ReachLoginWait, 4, EVENT_TIMEOUT, STATE_CONNECT, 0},
        HostCloseCase{"Online", ReachOnline, 0, EVENT_DISCONNECTED, STATE_CONNECT, 1},
        HostCloseCase{"OnlineKeepAliveNotDue", [](SessionTest& fx) { fx.GoOnlineAndIdle(); }, 0,
                      EVENT_DISCONNECTED, STATE_CONNECT, 1},
        HostCloseCase{"LoginFailed", ReachLoginFailed, 0, EVENT_NONE, STATE_RETRY_WAIT, 0},
        HostCloseCase{"RetryWait", ReachRetryWait, 0, EVENT_NONE, STATE_RETRY_WAIT, 0}),
    CaseName());

TEST_F(StateMachineTest, HostCloseOnlineSendsOneLogoutThenReconnects) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  // The logout goes out inside Close. The first step after it only reports the lost connection and
  // the second connects again.
  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(Step(), EVENT_DISCONNECTED);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_CONNECTED);
  // Counted over both connections, so the state machine's own handling of the lost socket added no
  // second logout.
  EXPECT_EQ(CountCode(fake::SentOnAnySocket(), format::kCmdLogout), 1);
}

}  // namespace
}  // namespace netsession::test
