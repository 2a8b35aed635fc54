// The group keeps every session's timers itself: keep-alives of a quiet session, the connect
// and login deadlines, and the pause after a refused login all fall due at the millisecond
// the library's own check passes, with no Process call in between.
#include <gtest/gtest.h>

#include "tests/group/group_fixture.h"
#include "wire/format.h"

namespace netsession::group::test {
namespace {

using netsession::test::CountCode;
using netsession::test::LoginFailed;

int KeepAlivesSent(const NetSession* session) {
  return CountCode(fake::Sent(session->socket), format::kCmdAck);
}

// The old loop processed a session only after Wait saw its socket ready, so a quiet link
// sent its first keep-alive and then none: the device dropped it.
TEST_F(GroupTest, QuietOnlineSessionSendsItsKeepAlivesOnTime) {
  NetSession* session = AddSession();
  LogIn(session);
  ASSERT_EQ(KeepAlivesSent(session), 1) << "the first one goes out at login";
  poller->waits.clear();
  const int receivesBefore = fake::CountCalls("recv");

  RunUntil(kStartMs + 20000);

  // Login at second T: due when the clock passes T + 3, that is at (T + 4) * 1000 ms.
  EXPECT_EQ(KeepAlivesSent(session), 6);
  EXPECT_EQ(poller->waits, (std::vector<int32_t>{4000, 4000, 4000, 4000, 4000}));
  EXPECT_EQ(fake::CountCalls("recv") - receivesBefore, 5) << "one Process per keep-alive";
}

TEST_F(GroupTest, KeepAliveFollowsTheLatestTimerAfterTraffic) {
  NetSession* session = AddSession();
  LogIn(session);
  fake::AdvanceMilliseconds(2500);
  Deliver(session, netsession::test::CtrlMessage(format::kCmdEventBegin));
  poller->waits.clear();
  Run(10000);
  EXPECT_EQ(poller->waits, (std::vector<int32_t>{1500})) << "traffic moves no keep-alive";
  EXPECT_EQ(KeepAlivesSent(session), 2);
}

// The old loop never saw a connect that hung: Wait does not watch writability while
// connecting, so the session stayed in STATE_CONNECTING and never reported EVENT_TIMEOUT.
TEST_F(GroupTest, ConnectThatNeverCompletesTimesOutWithoutEverWaitingInProcess) {
  fake::ScriptConnect(platform::kErrWouldBlock);
  NetSession* session = AddSession();
  Run(0);
  ASSERT_EQ(session->state, STATE_CONNECTING);
  const int32_t socket = session->socket;
  EXPECT_EQ(poller->InterestIn(socket), kWritable);

  RunUntil(kStartMs + 4000 - 1);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(session->state, STATE_CONNECTING);
  Run(1000);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, EVENT_TIMEOUT);
  EXPECT_EQ(seen[0].atMs, kStartMs + 4000);
  EXPECT_EQ(fake::CountCalls("wait"), 0) << "Process never waited for the connect";
  EXPECT_FALSE(poller->watched.contains(socket));
}

TEST_F(GroupTest, ConnectCompletesWhenTheSocketIsWritableAndTheLoginFollows) {
  fake::ScriptConnect(platform::kErrWouldBlock);
  NetSession* session = AddSession();
  Run(0);
  poller->ready[session->socket] = kWritable;
  Run(0);
  poller->ready.clear();
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
  EXPECT_EQ(fake::CountCalls("wait"), 1) << "one look, which finds the socket writable";
  EXPECT_EQ(CountCode(fake::Sent(session->socket), format::kCmdLogin), 1);
  EXPECT_EQ(poller->InterestIn(session->socket), kReadable);
}

TEST_F(GroupTest, FailedConnectShowsAsWritabilityAndIsReported) {
  fake::ScriptConnect(platform::kErrWouldBlock);
  NetSession* session = AddSession();
  Run(0);
  poller->ready[session->socket] = kReadable | kWritable;
  fake::ScriptPendingError(0, platform::kErrConnRefused);
  Run(0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].event, EVENT_DISCONNECTED);
}

TEST_F(GroupTest, UnansweredLoginTimesOutAtItsDeadline) {
  NetSession* session = AddSession();
  Run(0);
  ASSERT_EQ(session->state, STATE_LOGIN_WAIT);
  RunUntil(kStartMs + 4000 - 1);
  EXPECT_TRUE(seen.empty());
  Run(1000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, EVENT_TIMEOUT);
  EXPECT_EQ(seen[0].atMs, kStartMs + 4000);
}

// The retry pause has no socket: the old loop's Wait returned at once and the host spun.
TEST_F(GroupTest, RetryPauseAfterARefusedLoginIsSleptThrough) {
  NetSession* session = AddSession();
  Run(0);
  Deliver(session, LoginFailed(format::kReasonOverMax));
  ASSERT_EQ(EventsOf(session), (std::vector<uint32_t>{EVENT_LOGIN_BUSY}));
  EXPECT_EQ(session->state, STATE_RETRY_WAIT) << "closed in the same turn";
  const size_t callsBefore = fake::Calls().size();
  poller->waits.clear();

  RunUntil(kStartMs + 4000 - 1);
  EXPECT_EQ(poller->waits, (std::vector<int32_t>{3999}));
  EXPECT_EQ(fake::Calls().size(), callsBefore) << "nothing happens during the pause";
  Run(10000);
  EXPECT_EQ(platform::NowMilliseconds(), kStartMs + 4000);
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT) << "the pause ended, and it connected again";
  EXPECT_EQ(fake::CountCalls("connect"), 2);
}

TEST_F(GroupTest, TimeoutTellsWhenTheNextTimerFallsDue) {
  EXPECT_EQ(group->Timeout(), -1) << "no session, no limit";
  NetSession* session = AddSession();
  EXPECT_EQ(group->Timeout(), 0) << "a new session is looked at at once";
  LogIn(session);
  EXPECT_EQ(group->Timeout(), 4000);
  fake::AdvanceMilliseconds(3999);
  EXPECT_EQ(group->Timeout(), 1);
  fake::AdvanceMilliseconds(1);
  EXPECT_EQ(group->Timeout(), 0);
  ASSERT_EQ(group->Remove(session), 0);
  EXPECT_EQ(group->Timeout(), -1);
}

TEST_F(GroupTest, RunWaitsNoLongerThanAskedNorPastTheNextTimer) {
  NetSession* session = AddSession();
  LogIn(session);
  poller->waits.clear();
  Run(250);
  Run(-1);
  EXPECT_EQ(poller->waits, (std::vector<int32_t>{250, 3750}));
}

}  // namespace
}  // namespace netsession::group::test
