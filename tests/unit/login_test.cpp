// The login request: its bytes, and that it opens every connection.
#include "requests/requests.h"

#include "platform/platform.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

// Takes a session through connect and login on the scripted platform and compares the bytes on the
// fake socket with a request that ExpectedLogin builds on its own. A login takes two steps: the
// first opens the socket, the second queues and sends the request, so SendLoginOfNextConnection
// must start in STATE_CONNECT. BreakConnection brings the session back there, which lets a test
// log in twice and compare. The parameterised suites vary one option and look at one byte of the
// request. The tests at the end call SendLogin directly and check its result against what is left
// in the queue.
class LoginTest : public SessionTest {
 public:
  // Connects and sends the login; returns what went out on the new socket.
  Bytes SendLoginOfNextConnection() {
    // The fake accepts a connection at once unless told otherwise, so one step goes straight to
    // STATE_CONNECTED.
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(session->state, STATE_CONNECTED);
    // Belongs between the two steps: the next one writes the login into a send buffer.
    SoilSendBuffers();
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
    return fake::Sent(session->socket);
  }

  // Ends the connection as a broken one would, from STATE_LOGIN_WAIT or STATE_ONLINE.
  void BreakConnection() {
    fake::QueueRecvError(platform::kErrConnReset);
    // The step that meets the error also closes the socket and goes back to STATE_CONNECT, ready
    // for another SendLoginOfNextConnection.
    EXPECT_EQ(Step(), EVENT_DISCONNECTED);
  }

  // Read from the session, not computed here, so the tests check where the block lands in the
  // request and not how it is derived.
  Bytes Credentials() const {
    return Bytes(session->credentials, session->credentials + format::kCredentialsSize);
  }
};

// The request as it must look: every byte after a name's terminator is zero.
Bytes ExpectedLogin(uint8_t services, uint8_t streamMode, const std::string& userName,
                    const Bytes& credentials, const std::string& auxName) {
  using namespace format;
  // The aux name field is there as a whole or not at all: 50 payload bytes without it, 82 with it.
  uint32_t payloadLength = auxName.empty() ? kLoginPayloadWithoutAux : kLoginPayloadWithAux;
  // The zero fill supplies the terminators and the padding; the copies below write only the
  // characters.
  Bytes login(kCtrlHeaderLength + payloadLength, 0);
  PutCtrlHeader(login.data(), kCmdLogin, payloadLength);
  uint8_t* payload = &login[kOffCtrlPayload];
  payload[kLoginOffServices] = services;
  payload[kLoginOffStreamMode] = streamMode;
  std::copy(userName.begin(), userName.end(), payload + kLoginOffUserName);
  std::copy(credentials.begin(), credentials.end(), payload + kLoginOffCredentials);
  // An empty aux name copies nothing, which matters because the short payload has no such field.
  std::copy(auxName.begin(), auxName.end(), payload + kLoginOffAuxName);
  return login;
}

TEST_F(LoginTest, WithoutAuxNameTheRequestIs70Bytes) {
  Bytes sent = SendLoginOfNextConnection();
  // 20 header bytes and 50 payload bytes. The literals make a changed constant in format fail
  // here, which ExpectedLogin, built from the same constants, would not notice.
  ASSERT_EQ(sent.size(), 70u);
  EXPECT_EQ(wire::Get32(&sent[format::kOffPayloadLength]), 50u);
  // 0x04, stream mode 1 and "operator" are what a session with default options requests.
  EXPECT_EQ(sent, ExpectedLogin(0x04, 1, "operator", Credentials(), ""));
}

TEST_F(LoginTest, WithAuxNameTheRequestIs102Bytes) {
  // One short name and one of 31 characters, the longest that leaves room for a terminator in the
  // 32-byte field. Both give 102 bytes, so the size depends on whether there is a name and not on
  // its length.
  for (std::string aux : {std::string("cam"), std::string(31, 'x')}) {
    SCOPED_TRACE(aux);
    SessionOptions options;
    options.auxName = aux;
    // Opening again puts the session back in STATE_CONNECT, where SendLoginOfNextConnection has to
    // begin.
    Open(options);
    Bytes sent = SendLoginOfNextConnection();
    ASSERT_EQ(sent.size(), 102u);
    EXPECT_EQ(wire::Get32(&sent[format::kOffPayloadLength]), 82u);
    EXPECT_EQ(sent, ExpectedLogin(0x04, 1, "operator", Credentials(), aux));
  }
}

// The longest names that still end in a zero byte: 15 characters in the 16-byte user name, 31 in
// the 32-byte aux name.
TEST_F(LoginTest, FifteenCharacterNamesFillTheirFields) {
  SessionOptions options;
  options.userName = std::string(15, 'u');
  options.auxName = std::string(31, 'a');
  Open(options);
  Bytes sent = SendLoginOfNextConnection();
  EXPECT_EQ(sent, ExpectedLogin(0x04, 1, options.userName, Credentials(), options.auxName));
  // 20 is the control header; offset 15 within the field is its sixteenth and last byte.
  EXPECT_EQ(sent[20 + format::kLoginOffUserName + 15], 0) << "terminator in the last byte";
  EXPECT_EQ(sent[20 + format::kLoginOffAuxName + 31], 0);
}

// Unlike an empty aux name, an empty user name keeps its field, so the request stays at 70 bytes.
TEST_F(LoginTest, EmptyUserNameIsAnAllZeroField) {
  SessionOptions options;
  options.userName = "";
  Open(options);
  EXPECT_EQ(SendLoginOfNextConnection(), ExpectedLogin(0x04, 1, "", Credentials(), ""));
}

struct StreamModeCase {
  std::optional<int32_t> created;  // NETSESSION_Init when empty
  uint8_t sent;
};

class StreamModeTest : public LoginTest, public ::testing::WithParamInterface<StreamModeCase> {};

TEST_P(StreamModeTest, OnlyOneToFourGoOutUnchanged) {
  SessionOptions options;
  // An empty optional leaves the choice to NETSESSION_Init, which must come out as mode 1.
  options.streamMode = GetParam().created;
  Open(options);
  Bytes sent = SendLoginOfNextConnection();
  // Ends the test before the indexed read if the request is missing or cut short.
  ASSERT_GT(sent.size(), 21u);
  EXPECT_EQ(sent[format::kOffCtrlPayload + format::kLoginOffStreamMode], GetParam().sent);
}

// Only the low byte of the mode counts, and a low byte outside 1 to 4 becomes 1. So 0x104 has low
// byte 4 and goes out as 4, while 0x105 gives 5 and falls back to 1, as do 255 and -1, whose low
// byte is 0xFF.
INSTANTIATE_TEST_SUITE_P(Modes, StreamModeTest,
                         ::testing::Values(StreamModeCase{std::nullopt, 1}, StreamModeCase{0, 1},
                                           StreamModeCase{1, 1}, StreamModeCase{2, 2},
                                           StreamModeCase{3, 3}, StreamModeCase{4, 4},
                                           StreamModeCase{5, 1}, StreamModeCase{0x105, 1},
                                           StreamModeCase{0x104, 4}, StreamModeCase{255, 1},
                                           StreamModeCase{-1, 1}));

struct ServicesCase {
  int32_t flags;
  uint8_t requested;
};

class RequestedServicesTest : public LoginTest,
                              public ::testing::WithParamInterface<ServicesCase> {};

TEST_P(RequestedServicesTest, OneBitPerServiceFlag) {
  SessionOptions options;
  options.flags = GetParam().flags;
  Open(options);
  Bytes sent = SendLoginOfNextConnection();
  ASSERT_GT(sent.size(), 20u);
  EXPECT_EQ(sent[format::kOffCtrlPayload + format::kLoginOffServices], GetParam().requested);
}

// Six flags have a service bit, 0x01 to 0x20. Higher flags are masked off: 0xFF requests 0x3F and
// 0x40 requests nothing.
INSTANTIATE_TEST_SUITE_P(Flags, RequestedServicesTest,
                         ::testing::Values(ServicesCase{0x00, 0x00}, ServicesCase{0x04, 0x04},
                                           ServicesCase{0x05, 0x05}, ServicesCase{0x3F, 0x3F},
                                           ServicesCase{0xFF, 0x3F}, ServicesCase{0x40, 0x00},
                                           ServicesCase{0x21, 0x21}));

TEST_F(LoginTest, ReconnectionSendsTheSameRequest) {
  SessionOptions options;
  options.auxName = "door";
  Open(options);
  Bytes first = SendLoginOfNextConnection();
  // Kept before the break, because session->socket is then overwritten by the next connection.
  int32_t firstSocket = session->socket;
  BreakConnection();
  Bytes second = SendLoginOfNextConnection();
  EXPECT_NE(session->socket, firstSocket);
  EXPECT_EQ(second, first);
}

// Talk is requested as 0x04 at first. A login that grants no services clears the flag in the
// session, and the cleared flag outlives the connection.
TEST_F(LoginTest, RefusedTalkIsNotRequestedAgain) {
  SendLoginOfNextConnection();
  DeviceInfoFields noTalk;
  noTalk.grantedServices = 0;
  ASSERT_EQ(Deliver(LoginOk(DeviceInfoBlock(noTalk))), EVENT_LOGIN_OK_NO_TALK);
  BreakConnection();
  Bytes sent = SendLoginOfNextConnection();
  EXPECT_EQ(sent[format::kOffCtrlPayload + format::kLoginOffServices], 0x00);
}

// The device's service byte replaces the session's own flags: after 0x12 the next login asks for
// bits 1 and 4 and no longer for talk, 0x04.
TEST_F(LoginTest, ServicesSetByTheDeviceAreRequestedNextTime) {
  SendLoginOfNextConnection();
  ASSERT_EQ(Deliver(LoginOk()), EVENT_LOGIN_OK);
  ASSERT_EQ(Deliver(CtrlMessage(format::kCmdServiceType, {0x12})), EVENT_STYP);
  BreakConnection();
  Bytes sent = SendLoginOfNextConnection();
  EXPECT_EQ(sent[format::kOffCtrlPayload + format::kLoginOffServices], 0x12);
}

// A packet that another thread queued after Close emptied the queue, as if it had read the
// socket just before Close ended the connection.
void QueueLatePacket(NetSession* session, uint32_t command) {
  // Uses the queue directly, because session->socket is -1 at both places that call this.
  SendQueue* queue = &session->sendQueue;
  SendBuffer* buffer = queue->AcquireBuffer(queue);
  ASSERT_NE(buffer, nullptr);
  format::PutCtrlHeader(buffer->packet, command, 0);
  buffer->kind = KIND_CONTROL;
  buffer->length = format::kCtrlHeaderLength;
  queue->Push(queue, buffer);
}

TEST_F(LoginTest, LoginIsTheFirstPacketOfEveryConnection) {
  SendLoginOfNextConnection();
  ASSERT_EQ(Deliver(LoginOk()), EVENT_LOGIN_OK);
  ASSERT_EQ(CloseSession(), 0);
  // Close leaves the state alone; this step notices the missing socket and moves to STATE_CONNECT.
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  QueueLatePacket(session, FourCC("LATE"));

  Bytes sent = SendLoginOfNextConnection();
  EXPECT_EQ(PacketCodes(sent), std::vector<uint32_t>{format::kCmdLogin});
  // Counted over all sockets, so the packet cannot have slipped out on the earlier connection
  // either.
  EXPECT_EQ(CountCode(fake::SentOnAnySocket(), FourCC("LATE")), 0);
}

TEST_F(LoginTest, PacketQueuedDuringTheRetryPauseNeverLeaves) {
  SendLoginOfNextConnection();
  ASSERT_EQ(Deliver(LoginFailed(format::kReasonOverMax)), EVENT_LOGIN_BUSY);
  // Closes the refused connection and starts the pause of 3 seconds.
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(session->state, STATE_RETRY_WAIT);
  QueueLatePacket(session, FourCC("LATE"));
  // A deadline passes only when the clock is beyond it, so a pause of 3 seconds needs 4.
  fake::AdvanceNow(4);
  ASSERT_EQ(Step(), EVENT_NONE);
  // The step that ends the pause does not connect yet; the first step of the helper below does.
  ASSERT_EQ(session->state, STATE_CONNECT);

  Bytes sent = SendLoginOfNextConnection();
  EXPECT_EQ(PacketCodes(sent), std::vector<uint32_t>{format::kCmdLogin});
  EXPECT_EQ(CountCode(fake::SentOnAnySocket(), FourCC("LATE")), 0);
}

TEST_F(LoginTest, PartlySentRequestIsFinishedByLaterSteps) {
  ASSERT_EQ(Step(), EVENT_NONE);
  // 30 of the 70 bytes go out with the login step. The other 40 are sent by the next step, while
  // the session is already waiting for the reply.
  fake::ScriptSendAccept(30);
  ASSERT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(fake::Sent(session->socket).size(), 30u);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(fake::Sent(session->socket), ExpectedLogin(0x04, 1, "operator", Credentials(), ""));
}

// ---- SendLogin's own results

TEST_F(LoginTest, WithoutASocketNothingIsQueued) {
  EXPECT_EQ(SendLogin(session), -2);
  ExpectQueueEmpty();
}

// SendLogin only reports the failure with -1. The request stays queued until the connection is
// closed, which empties the queue.
TEST_F(LoginTest, SendErrorLeavesTheRequestQueued) {
  ASSERT_EQ(Step(), EVENT_NONE);
  fake::ScriptSendError(platform::kErrConnReset);
  EXPECT_EQ(SendLogin(session), -1);
  EXPECT_EQ(session->sendQueue.count, 1);
}

TEST_F(LoginTest, WithoutAFreeBufferTheLoginWaitTimesOut) {
  ASSERT_EQ(Step(), EVENT_NONE);
  // With nothing accepted, each SendCtrl leaves its packet in the queue until the pool is full.
  fake::SetSendLimit(0);
  for (int i = 0; i < NETSESSION_SEND_BUFFERS; ++i) {
    ASSERT_EQ(session->SendCtrl(session, FourCC("FILL"), nullptr, 0), 0);
  }
  // No free buffer is not reported as an error: the result is 0 although nothing was queued.
  EXPECT_EQ(SendLogin(session), 0);
  EXPECT_EQ(session->sendQueue.count, NETSESSION_SEND_BUFFERS);

  // Since SendLogin returns 0, the step moves on to wait for a reply to a request that was never
  // made, and the login deadline of 3 seconds ends the wait.
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
  fake::SetSendLimit(UINT32_MAX);
  fake::AdvanceNow(4);
  EXPECT_EQ(Step(), EVENT_TIMEOUT);
  EXPECT_EQ(CountCode(fake::SentOnAnySocket(), format::kCmdLogin), 0);
}

}  // namespace
}  // namespace netsession::test
