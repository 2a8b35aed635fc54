// The logout request: refused without a socket or a login, and sent alone, ahead of the
// packets that had not begun to go out.
#include "platform/platform.h"
#include "requests/requests.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

using LogoutTest = SessionTest;

// A new session has neither a socket nor a login. The result is -2 and not -3, so the socket is
// checked before the state.
TEST_F(LogoutTest, LogoutWithoutASocket) {
  EXPECT_EQ(SendLogout(session), -2);
}

class LogoutNotOnlineTest : public SessionTest, public ::testing::WithParamInterface<StateCase> {};

// A refused logout must not touch the queue: the one packet placed there is still queued
// afterwards.
TEST_P(LogoutNotOnlineTest, RefusedAndTheQueueKept) {
  GetParam().reach(*this);
  QueueUnsent(session, FourCC("WAIT"));
  MarkSent();
  fake::SetSendLimit(0);
  EXPECT_EQ(SendLogout(session), -3);
  EXPECT_EQ(session->sendQueue.count, 1);
  EXPECT_EQ(SentSinceMark(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    States, LogoutNotOnlineTest,
    ::testing::Values(StateCase{"Connecting",
                                [](SessionTest& fx) {
                                  // Leaves the connect pending, so there is a socket but no login
                                  // yet.
                                  fake::ScriptConnect(platform::kErrInProgress);
                                  ASSERT_EQ(fx.Step(), EVENT_NONE);
                                },
                                STATE_CONNECTING},
                      StateCase{"LoginWait", ReachLoginWait, STATE_LOGIN_WAIT}),
    CaseName());

// None of the three packets has begun to go out, so dropping them cannot cut a packet in half on
// the stream.
TEST_F(LogoutTest, LogoutDropsPacketsNotBegunAndSendsOnlyItself) {
  GoOnlineAndIdle();
  for (uint32_t command : {FourCC("ONE_"), FourCC("TWO_"), FourCC("THRE")}) {
    QueueUnsent(session, command);
  }
  MarkSent();
  EXPECT_EQ(SendLogout(session), 0);
  EXPECT_EQ(SentSinceMark(), CtrlMessage(format::kCmdLogout));
  EXPECT_EQ(session->sendQueue.count, 0);
  EXPECT_GE(session->socket, 0) << "the logout does not close";
}

// The logout only returns -1. Closing the socket and changing the state are left to its caller.
TEST_F(LogoutTest, LogoutSendErrorWhileDraining) {
  GoOnlineAndIdle();
  fake::ScriptSendError(platform::kErrConnReset);
  EXPECT_EQ(SendLogout(session), -1);
  EXPECT_EQ(session->state, STATE_ONLINE);
  EXPECT_EQ(fake::OpenSocketCount(), 1);
}

}  // namespace
}  // namespace netsession::test
