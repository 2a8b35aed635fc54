// Wait: when it returns at once, what it watches for in each state, and what it reports.
#include <functional>

#include "platform/platform.h"
#include "session/session_ops.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

// A null session gives the same -1 as a readiness wait that fails.
TEST(WaitNullTest, NullSessionGivesMinusOne) {
  EXPECT_EQ(Wait(nullptr, 0, 0), -1);
}

constexpr int kNoWait = -1;

// One row of the table below: how to bring the session into a state, what Wait must then return,
// and which directions it must watch. The arrange step returns void because the ASSERT macros used
// in it compile only in functions without a return value.
struct WaitCase {
  const char* name;
  std::function<void(SessionTest&)> arrange;
  int32_t result;
  int interest;  // kNoWait when Wait must return without a readiness wait
};

class WaitTest : public SessionTest, public ::testing::WithParamInterface<WaitCase> {};

// Wait may only observe: it returns the expected number and leaves the session state as it was.
// State and call count are taken after arrange, so the platform calls made while setting up are
// not counted against Wait.
TEST_P(WaitTest, ReturnsWhatTheReadinessWaitReports) {
  const WaitCase& c = GetParam();
  c.arrange(*this);
  int32_t state = session->state;
  size_t mark = fake::Calls().size();

  EXPECT_EQ(session->Wait(session, 0, 200000), c.result);
  EXPECT_EQ(session->state, state);
  if (c.interest == kNoWait) {
    EXPECT_EQ(CallsSince(mark, "wait"), 0);
  } else {
    ASSERT_EQ(CallsSince(mark, "wait"), 1);
    // The readiness wait must be the first platform call that Wait makes. A call placed before it
    // would sit at this index instead, and the socket and interest checks would look at the wrong
    // record.
    const fake::Call& wait = fake::Calls()[mark];
    EXPECT_EQ(wait.socket, session->socket);
    EXPECT_EQ(wait.argument, c.interest);
  }
}

constexpr int kRead = platform::kWaitRead;
constexpr int kReadWrite = platform::kWaitRead | platform::kWaitWrite;

void Online(SessionTest& fx) {
  fx.GoOnlineAndIdle();
}

// Unsent data is what makes Wait watch for writing too; an idle online session watches for reading
// only.
void OnlineWithQueued(SessionTest& fx) {
  fx.GoOnlineAndIdle();
  QueueUnsent(fx.session, FourCC("WAIT"));
}

// The rows expecting no readiness wait script one that reports 0. If Wait consulted it after all,
// the result would be 0 and not the expected 1, so the return value exposes the mistake as well as
// the call count.
INSTANTIATE_TEST_SUITE_P(
    States, WaitTest,
    ::testing::Values(WaitCase{"Connect", [](SessionTest&) { fake::ScriptWait(0, 0); }, 1, kNoWait},
                      WaitCase{"Connected",
                               [](SessionTest& fx) {
                                 // A single step leaves the connect state but stops short of the
                                 // login wait, which a second step would reach and where Wait does
                                 // watch the socket.
                                 ASSERT_EQ(fx.Step(), EVENT_NONE);
                                 fake::ScriptWait(0, 0);
                               },
                               1, kNoWait},
                      WaitCase{"ConnectingWatchesReadingOnly", StartConnecting, 0, kRead},
                      WaitCase{"LoginWaitTimedOut",
                               [](SessionTest& fx) {
                                 ReachLoginWait(fx);
                                 fake::ScriptWait(0, 0);
                               },
                               0, kRead},
                      WaitCase{"LoginWaitClosed",
                               [](SessionTest& fx) {
                                 ReachLoginWait(fx);
                                 // The state is the same as in the row above; closing alone turns
                                 // a watched time-out into an immediate 1.
                                 fx.CloseSession();
                                 fake::ScriptWait(0, 0);
                               },
                               1, kNoWait},
                      WaitCase{"OnlineIdle", Online, 0, kRead},
                      WaitCase{"OnlineDataArrived",
                               [](SessionTest& fx) {
                                 Online(fx);
                                 // Queued only once the session is idle, so the steps that bring
                                 // it online cannot consume the message before Wait looks.
                                 fake::QueueIncoming(CtrlMessage(format::kCmdAck));
                               },
                               1, kRead},
                      WaitCase{"OnlineQueued", OnlineWithQueued, 1, kReadWrite},
                      WaitCase{"OnlineQueuedAndDataArrived",
                               [](SessionTest& fx) {
                                 OnlineWithQueued(fx);
                                 // The result counts ready directions, not sockets: writable alone
                                 // gives 1 in the row above, readable and writable together give
                                 // 2.
                                 fake::QueueIncoming(CtrlMessage(format::kCmdAck));
                               },
                               2, kReadWrite},
                      WaitCase{"OnlineWaitFails",
                               [](SessionTest& fx) {
                                 Online(fx);
                                 fake::ScriptWait(-1, 0, platform::kErrNotSocket);
                               },
                               -1, kRead},
                      WaitCase{"RetryWait",
                               [](SessionTest& fx) {
                                 ReachLoginWait(fx);
                                 ASSERT_EQ(fx.Deliver(LoginFailed(format::kReasonOverMax)),
                                           EVENT_LOGIN_BUSY);
                                 // Delivering the refusal only reports the busy event; it takes
                                 // this further step to enter the retry pause.
                                 ASSERT_EQ(fx.Step(), EVENT_NONE);
                                 fake::ScriptWait(0, 0);
                               },
                               1, kNoWait}),
    CaseName());

}  // namespace
}  // namespace netsession::test
