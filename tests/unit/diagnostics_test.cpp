// What a host can read after an event besides the event fields: why the connection ended
// (the diagnostics block) and the whole message behind a message event (lastMessage).
#include <functional>

#include "platform/platform.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

using platform::kErrConnRefused;
using platform::kErrConnReset;
using platform::kErrHostNotFound;
using platform::kErrInvalid;
using platform::kErrNetUnreach;
using platform::kErrNotSocket;
using platform::kErrTimedOut;
using platform::kErrTooManySockets;
using platform::kErrWouldBlock;

// ---- The diagnostics block, one case per way a connection or an attempt ends.

struct FailureCase {
  const char* name;
  // Brings the session to the step that fails and scripts the failure.
  std::function<void(SessionTest&)> arrange;
  // Compared with the whole return value of the failing Step, with no mask applied.
  uint32_t event;
  int32_t step;
  // Zero where no platform call failed: a timeout, a refused login, a framing limit or an orderly
  // end of the stream.
  int32_t platformError;
  // Non-zero just for login refusals that carry a reason; a refusal without one leaves it 0.
  uint32_t loginReason = 0;
  // Set in the two timeout cases, where `step` is NETSESSION_STEP_TIMEOUT and this names the step
  // that ran out of time.
  int32_t timedOutStep = 0;
};

// A connect that would block leaves the attempt in progress, so the next Step meets whatever the
// case scripts for a pending connection.
void ToConnecting(SessionTest& fixture) {
  fake::ScriptConnect(kErrWouldBlock);
  ASSERT_EQ(fixture.Step(), EVENT_NONE);
  ASSERT_EQ(fixture.session->state, STATE_CONNECTING);
}

// The first quiet step connects and the second sends the login. LoginSendFails relies on the same
// split: it takes one step and then scripts the send error.
void ToLoginWait(SessionTest& fixture) {
  ASSERT_EQ(fixture.Step(), EVENT_NONE);
  ASSERT_EQ(fixture.Step(), EVENT_NONE);
  ASSERT_EQ(fixture.session->state, STATE_LOGIN_WAIT);
}

// The device's answer arrives; its header takes one step, so the failing step is the next.
void RefusedWith(SessionTest& fixture, const Bytes& answer) {
  ToLoginWait(fixture);
  fake::QueueIncoming(answer);
  ASSERT_EQ(fixture.Step(), EVENT_NONE);
}

// The script runs after the session has gone idle, so what it queues or breaks is met by the next
// Step and not by the login exchange.
void OnlineThen(SessionTest& fixture, const std::function<void()>& script) {
  fixture.GoOnlineAndIdle();
  script();
}

// Each case gets a fresh fixture whose session is already open, so an arrange function can script
// a failure without opening anything first.
class FailureDiagnosticsTest : public SessionTest,
                               public ::testing::WithParamInterface<FailureCase> {};

// An arrange function must stop exactly one Step short of the failure, because the Step checked
// here is expected to report it. A quiet step too few gives EVENT_NONE instead of the event.
TEST_P(FailureDiagnosticsTest, TheEventSaysWhichStepFailedAndWhy) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  // A failed ASSERT inside a helper or lambda returns from that function alone. Without this check
  // the test would carry on with a session in the wrong state and report misleading mismatches.
  ASSERT_FALSE(HasFatalFailure());
  // Leftovers of an imagined earlier failure: the event must replace every field.
  session->diagnostics = NetSessionDiagnostics{99, 99, 99, 99};

  EXPECT_EQ(Step(), c.event);
  EXPECT_EQ(session->diagnostics.failedStep, c.step);
  EXPECT_EQ(session->diagnostics.platformError, c.platformError);
  EXPECT_EQ(session->diagnostics.loginReason, c.loginReason);
  EXPECT_EQ(session->diagnostics.timedOutStep, c.timedOutStep);
}

// Fields a case leaves out are 0 and are checked as such, so a connect failure also proves that no
// login reason or timed-out step is reported. A failure of connect itself gives
// EVENT_CONNECT_FAILED; once the connect is in progress, the same refusal gives EVENT_DISCONNECTED
// with the step still NETSESSION_STEP_CONNECT.
INSTANTIATE_TEST_SUITE_P(
    Paths, FailureDiagnosticsTest,
    ::testing::Values(
        FailureCase{"NameDoesNotResolve",
                    [](SessionTest& fixture) {
                      // The other cases use the session the fixture opened; this one opens it
                      // again with a host name that has to be looked up and is not found.
                      SessionOptions options;
                      options.host = "camera.invalid";
                      fixture.Open(options);
                    },
                    EVENT_CONNECT_FAILED, NETSESSION_STEP_NAME_LOOKUP, kErrHostNotFound},
        FailureCase{"NoSocket", [](SessionTest&) { fake::FailNextSocket(); }, EVENT_CONNECT_FAILED,
                    NETSESSION_STEP_CONNECT, kErrTooManySockets},
        FailureCase{"NonBlockingRefused",
                    [](SessionTest&) { fake::FailNextNonBlocking(kErrInvalid); },
                    EVENT_CONNECT_FAILED, NETSESSION_STEP_CONNECT, kErrInvalid},
        FailureCase{"RefusedAtOnce", [](SessionTest&) { fake::ScriptConnect(kErrConnRefused); },
                    EVENT_CONNECT_FAILED, NETSESSION_STEP_CONNECT, kErrConnRefused},
        FailureCase{"RefusedWhileInProgress",
                    [](SessionTest& fixture) {
                      ToConnecting(fixture);
                      // Reading the pending error succeeds (0) and yields the refusal, which
                      // becomes platformError. In the next case the read itself fails (-1), and
                      // the error of that read is reported instead.
                      fake::ScriptPendingError(0, kErrConnRefused);
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, kErrConnRefused},
        FailureCase{"PendingErrorUnreadable",
                    [](SessionTest& fixture) {
                      ToConnecting(fixture);
                      fake::ScriptPendingError(-1, kErrInvalid);
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, kErrInvalid},
        FailureCase{"ConnectWaitFails",
                    [](SessionTest& fixture) {
                      ToConnecting(fixture);
                      // The wait for the connect to finish fails outright with -1, so its own
                      // error is reported and not a pending one.
                      fake::ScriptWait(-1, 0, kErrNetUnreach);
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, kErrNetUnreach},
        FailureCase{"ConnectTakesTooLong",
                    [](SessionTest& fixture) {
                      ToConnecting(fixture);
                      // Nothing arrives while the clock moves on by 4, which is past the connect
                      // limit. No platform call failed, so platformError is 0.
                      fake::AdvanceNow(4);
                    },
                    EVENT_TIMEOUT, NETSESSION_STEP_TIMEOUT, 0, 0, NETSESSION_STEP_CONNECT},
        FailureCase{"HostClosedWhileConnecting",
                    [](SessionTest& fixture) {
                      ToConnecting(fixture);
                      // The host closes between two steps. The next Step finds no socket and names
                      // the operation it was about to do: connect here, send before the login,
                      // receive once online.
                      fixture.CloseSession();
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, kErrNotSocket},
        FailureCase{"LoginSendFails",
                    [](SessionTest& fixture) {
                      // This step completes the connect. The login goes out in the following one,
                      // so the scripted send error hits the login packet.
                      ASSERT_EQ(fixture.Step(), EVENT_NONE);
                      fake::ScriptSendError(kErrConnReset);
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_SEND, kErrConnReset},
        FailureCase{"HostClosedBeforeTheLogin",
                    [](SessionTest& fixture) {
                      ASSERT_EQ(fixture.Step(), EVENT_NONE);
                      fixture.CloseSession();
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_SEND, kErrNotSocket},
        FailureCase{"LoginAnswerTakesTooLong",
                    [](SessionTest& fixture) {
                      ToLoginWait(fixture);
                      // The same advance of 4 as for the connect, but counted while the login
                      // answer is awaited, so timedOutStep is NETSESSION_STEP_LOGIN.
                      fake::AdvanceNow(4);
                    },
                    EVENT_TIMEOUT, NETSESSION_STEP_TIMEOUT, 0, 0, NETSESSION_STEP_LOGIN},
        FailureCase{"DeviceEndsTheStreamBeforeAnswering",
                    [](SessionTest& fixture) {
                      ToLoginWait(fixture);
                      fake::QueueEndOfStream();
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_RECEIVE, 0},
        FailureCase{
            "LoginBusy",
            [](SessionTest& fixture) { RefusedWith(fixture, LoginFailed(format::kReasonOverMax)); },
            EVENT_LOGIN_BUSY, NETSESSION_STEP_LOGIN, 0, format::kReasonOverMax},
        FailureCase{
            "LoginDeniedForCredentials",
            [](SessionTest& fixture) { RefusedWith(fixture, LoginFailed(format::kReasonAuth)); },
            EVENT_LOGIN_DENIED, NETSESSION_STEP_LOGIN, 0, format::kReasonAuth},
        FailureCase{"LoginDeniedForAnotherReason",
                    [](SessionTest& fixture) { RefusedWith(fixture, LoginFailed(FourCC("LOCK"))); },
                    EVENT_LOGIN_DENIED, NETSESSION_STEP_LOGIN, 0, FourCC("LOCK")},
        FailureCase{"LoginDeniedWithoutAReason",
                    [](SessionTest& fixture) {
                      // The message has no payload to take a reason from, so the refusal counts as
                      // denied, not busy, and loginReason is 0.
                      RefusedWith(fixture, CtrlMessage(format::kCmdLoginFailed));
                    },
                    EVENT_LOGIN_DENIED, NETSESSION_STEP_LOGIN, 0, 0},
        FailureCase{"ResetWhileOnline",
                    [](SessionTest& fixture) {
                      OnlineThen(fixture, [] { fake::QueueRecvError(kErrConnReset); });
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_RECEIVE, kErrConnReset},
        FailureCase{
            "DeviceEndsTheStreamWhileOnline",
            [](SessionTest& fixture) { OnlineThen(fixture, [] { fake::QueueEndOfStream(); }); },
            EVENT_DISCONNECTED, NETSESSION_STEP_RECEIVE, 0},
        FailureCase{"MessageAboveTheLimit",
                    [](SessionTest& fixture) {
                      // The payload length alone equals the limit, so adding the header puts the
                      // total above it. The header is sent without a body because the rejection
                      // needs no body bytes.
                      OnlineThen(fixture, [] {
                        fake::QueueIncoming(CommonHeader(format::kMagicVide,
                                                         format::kCommonHeaderLength,
                                                         format::kMaxMessageLength));
                      });
                      // Reading the header is a quiet step; the total is judged on the next one,
                      // which the test body takes.
                      ASSERT_EQ(fixture.Step(), EVENT_NONE);
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_FRAMING_LIMIT, 0},
        FailureCase{"MessageNoLongerThanItsHeader",
                    [](SessionTest& fixture) {
                      // A common header with no payload gives a total equal to the header itself.
                      // A message must be longer than that, and falling short is reported under
                      // the same step as exceeding the limit.
                      OnlineThen(fixture, [] {
                        fake::QueueIncoming(
                            CommonHeader(format::kMagicCtrl, format::kCommonHeaderLength, 0));
                      });
                      ASSERT_EQ(fixture.Step(), EVENT_NONE);
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_FRAMING_LIMIT, 0},
        FailureCase{"KeepAliveSendFails",
                    [](SessionTest& fixture) {
                      OnlineThen(fixture, [] {
                        // The advance makes an idle online session due to send its keep-alive, and
                        // the scripted error is waiting for that send.
                        fake::AdvanceNow(4);
                        fake::ScriptSendError(kErrConnReset);
                      });
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_SEND, kErrConnReset},
        FailureCase{"QueuedPacketSendFails",
                    [](SessionTest& fixture) {
                      OnlineThen(fixture, [&fixture] {
                        // The socket accepts no bytes, so SendCtrl still returns 0 but the packet
                        // stays queued. The error scripted afterwards is met when the next Step
                        // tries to send it.
                        fake::ScriptSendAccept(0);
                        ASSERT_EQ(
                            fixture.session->SendCtrl(fixture.session, FourCC("PTZC"), nullptr, 0),
                            0);
                        fake::ScriptSendError(kErrTimedOut);
                      });
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_SEND, kErrTimedOut},
        FailureCase{"HostClosedWhileOnline",
                    [](SessionTest& fixture) {
                      OnlineThen(fixture, [&fixture] { fixture.CloseSession(); });
                    },
                    EVENT_DISCONNECTED, NETSESSION_STEP_RECEIVE, kErrNotSocket}),
    CaseName());

using DiagnosticsTest = SessionTest;

TEST_F(DiagnosticsTest, ZeroUntilTheFirstFailure) {
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_NONE);
  EXPECT_EQ(session->diagnostics.platformError, 0);
  EXPECT_EQ(session->diagnostics.loginReason, 0u);
  GoOnlineAndIdle();
  // Going online successfully must not write to the block.
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_NONE);
}

TEST_F(DiagnosticsTest, KeptThroughTheReconnectionUntilTheNextFailure) {
  fake::ScriptConnect(kErrConnRefused);
  ASSERT_EQ(Step(), EVENT_CONNECT_FAILED);
  // A successful login does not clear the block, so a host can still read why the previous attempt
  // failed.
  GoOnlineAndIdle();
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_CONNECT);
  EXPECT_EQ(session->diagnostics.platformError, kErrConnRefused);

  fake::QueueEndOfStream();
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_RECEIVE);
  // End of stream has no error code. The 0 shows that the refusal's code was overwritten and not
  // left behind.
  EXPECT_EQ(session->diagnostics.platformError, 0);
}

// ---- lastMessage: the whole message behind every event a device message produced.

struct MessageCase {
  const char* name;
  Bytes message;
  // Compared after EVENT_MASK, since the value returned for a message can hold other bits besides
  // the kind.
  uint32_t event;
};

class LastMessageTest : public SessionTest, public ::testing::WithParamInterface<MessageCase> {
 protected:
  // Checks that lastMessage holds `message` whole, inside the receive buffer.
  void ExpectLastMessage(const Bytes& message) const {
    // The message is exposed in place, not as a copy, so it has to be read before further
    // receiving overwrites the buffer. The pointer and length are asserted first because the
    // comparison below reads through them.
    ASSERT_EQ(session->lastMessage, session->rxBuffer);
    ASSERT_EQ(session->lastMessageLength, static_cast<int32_t>(message.size()));
    EXPECT_EQ(Bytes(session->lastMessage, session->lastMessage + message.size()), message);
  }
};

TEST_P(LastMessageTest, OnlineEventsShowTheWholeMessage) {
  const MessageCase& c = GetParam();
  GoOnlineAndIdle();
  EXPECT_EQ(Deliver(c.message) & EVENT_MASK, c.event);
  ExpectLastMessage(c.message);
}

// Bytes run 1, 8, 15 and wrap at 256: index 37 gives 260, stored as 4. As 7 is odd, no value
// repeats within 256 bytes, so a shifted copy shows.
Bytes Payload(size_t length) {
  Bytes payload(length);
  for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
  return payload;
}

// ServiceType carries one byte because without a payload it raises no event, as
// DroppedMessagesLeaveItAtTheLastEvent shows.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LastMessageTest,
    ::testing::Values(
        MessageCase{"Video", VideoMessage({}, Payload(300)), EVENT_VIDEO},
        MessageCase{"Audio", AudioMessage({}, Payload(160)), EVENT_AUDIO},
        MessageCase{"ServiceType", CtrlMessage(format::kCmdServiceType, Bytes{0x04}), EVENT_STYP},
        MessageCase{"Ack", CtrlMessage(format::kCmdAck, Payload(3)), EVENT_ACK},
        MessageCase{"Event", CtrlMessage(format::kCmdEvent, Payload(8)), EVENT_EVNT},
        MessageCase{"EventBegin", CtrlMessage(format::kCmdEventBegin), EVENT_EVBE},
        MessageCase{"EventEnd", CtrlMessage(format::kCmdEventEnd), EVENT_EVEN},
        MessageCase{"OtherCommand", CtrlMessage(FourCC("PTZC"), Payload(12)), EVENT_CTRL}),
    CaseName());

TEST_F(LastMessageTest, LoginAnswersShowTheWholeMessage) {
  // Built separately from the answer GoOnline delivers, so the comparison depends on both having
  // the same default contents.
  const Bytes accepted = LoginOk();
  EXPECT_EQ(GoOnline() & EVENT_MASK, EVENT_LOGIN_OK);
  ExpectLastMessage(accepted);

  fake::QueueRecvError(kErrConnReset);
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  EXPECT_EQ(session->lastMessageLength, static_cast<int32_t>(accepted.size()))
      << "a failure carries no message";
  // Two quiet steps reconnect and send the login again, which puts the session back where a login
  // answer is expected.
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(Step(), EVENT_NONE);
  const Bytes refused = LoginFailed(format::kReasonAuth);
  EXPECT_EQ(Deliver(refused), EVENT_LOGIN_DENIED);
  ExpectLastMessage(refused);
}

// Three ways to be dropped: an unknown magic, a video header one byte under the minimum, and a
// service type without its payload.
TEST_F(LastMessageTest, DroppedMessagesLeaveItAtTheLastEvent) {
  GoOnlineAndIdle();
  const Bytes ack = CtrlMessage(format::kCmdAck);
  ASSERT_EQ(Deliver(ack), EVENT_ACK);
  VideoFields shortHeader;
  shortHeader.headerLength = format::kVideoMinHeaderLength - 1;
  for (const Bytes& dropped :
       {RawMessage(FourCC("XXXX"), 20, 40), VideoMessage(shortHeader, Payload(10)),
        CtrlMessage(format::kCmdServiceType)}) {
    ASSERT_EQ(Deliver(dropped), EVENT_NONE);
    // The length is the part that must hold. Dropped messages pass through the same receive
    // buffer, so the bytes behind lastMessage need not be the ack's any more.
    EXPECT_EQ(session->lastMessageLength, static_cast<int32_t>(ack.size()));
  }
}

TEST_F(LastMessageTest, NullUntilTheFirstMessageEvent) {
  EXPECT_EQ(session->lastMessage, nullptr);
  EXPECT_EQ(session->lastMessageLength, 0);
  ToLoginWait(*this);
  // The same ack raises EVENT_ACK once online; while the login answer is awaited it gives no event
  // and must leave the pointer null.
  ASSERT_EQ(Deliver(CtrlMessage(format::kCmdAck)), EVENT_NONE) << "dropped before the login";
  EXPECT_EQ(session->lastMessage, nullptr);
}

}  // namespace
}  // namespace netsession::test
