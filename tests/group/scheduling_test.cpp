// How the group shares one thread among its sessions: a bounded burst per session per turn,
// sockets watched for writing only while packets wait, and the registration that follows a
// session's socket from one connection to the next.
#include <gtest/gtest.h>

#include <map>

#include "tests/group/group_fixture.h"
#include "wire/format.h"

namespace netsession::group::test {
namespace {

using netsession::test::CtrlMessage;

// Process replaced by a stub that returns a fixed event, for sessions whose state and
// socket the test sets by hand: the group's scheduling alone is under test.
struct Stub {
  int calls = 0;
  uint32_t event = EVENT_NONE;
};
std::map<const NetSession*, Stub> stubs;

uint32_t StubProcess(NetSession* session) {
  Stub& stub = stubs[session];
  ++stub.calls;
  return stub.event;
}

class SchedulingTest : public GroupTest {
 protected:
  void TearDown() override {
    for (auto& [session, stub] : stubs) const_cast<NetSession*>(session)->socket = -1;
    stubs.clear();
    GroupTest::TearDown();
  }

  // An online session with a made-up socket whose Process always returns `event`.
  NetSession* AddStubbed(int32_t socket, uint32_t event) {
    NetSession* session = NewSession();
    session->state = STATE_ONLINE;
    session->socket = socket;
    session->nextKeepAlive = UINT32_MAX - 1;
    session->Process = StubProcess;
    stubs[session].event = event;
    EXPECT_EQ(group->Add(session, session), 0);
    return session;
  }
};

TEST_F(SchedulingTest, BusySessionGetsABoundedBurstAndTheOthersTheirTurn) {
  NetSession* busy = AddStubbed(500, EVENT_VIDEO);
  NetSession* quiet = AddStubbed(501, EVENT_NONE);
  Run(0);  // the first look at both registers their sockets
  poller->ready[500] = kReadable;
  poller->ready[501] = kReadable;
  stubs[quiet].event = EVENT_AUDIO;

  EXPECT_EQ(Run(0), kProcessCallsPerTurn + kProcessCallsPerTurn);
  EXPECT_EQ(stubs[busy].calls, kProcessCallsPerTurn);
  EXPECT_EQ(stubs[quiet].calls, kProcessCallsPerTurn);
  stubs[quiet].event = EVENT_NONE;
  Run(0);
  EXPECT_EQ(stubs[busy].calls, 2 * kProcessCallsPerTurn) << "the next turn, the next burst";
  EXPECT_EQ(stubs[quiet].calls, kProcessCallsPerTurn + 1) << "one look finds nothing more";
}

int CallsOf(const std::vector<NetSession*>& sessions) {
  int calls = 0;
  for (const NetSession* session : sessions) calls += stubs[session].calls;
  return calls;
}

TEST_F(SchedulingTest, TimersDueTogetherAreTakenInBatchesAndReadySocketsGoBetween) {
  NetSession* live = AddStubbed(500, EVENT_NONE);
  Run(0);  // registers its socket; it has no timer due
  std::vector<NetSession*> due;
  for (int i = 0; i < 3 * kTimerVisitsPerTurn; ++i) {
    NetSession* session = AddStubbed(600 + i, EVENT_NONE);
    // Passed already, and left so by the stub: due again after every visit.
    session->nextKeepAlive = platform::NowSeconds() - 1;
    due.push_back(session);
  }
  for (int turn = 1; turn <= 3; ++turn) {
    Run(0);
    EXPECT_EQ(CallsOf(due), turn * kTimerVisitsPerTurn) << "one batch of timers per turn";
  }
  poller->ready[500] = kReadable;
  stubs[live].event = EVENT_VIDEO;
  const int before = stubs[live].calls;
  Run(0);
  EXPECT_GT(stubs[live].calls, before) << "a ready socket waits for no more than one batch";
  EXPECT_EQ(CallsOf(due), 4 * kTimerVisitsPerTurn);
}

TEST_F(SchedulingTest, SessionWithNothingToDoIsNotProcessed) {
  NetSession* session = AddStubbed(500, EVENT_NONE);
  Run(0);
  EXPECT_EQ(poller->InterestIn(500), kReadable) << "the first look registers the socket";
  Run(1000);
  Run(1000);
  EXPECT_EQ(stubs[session].calls, 0) << "no readiness, no timer: no Process";
}

TEST_F(GroupTest, WritingIsWatchedOnlyWhilePacketsWait) {
  NetSession* session = AddSession();
  LogIn(session);
  const int32_t socket = session->socket;
  EXPECT_EQ(poller->InterestIn(socket), kReadable);

  // The socket takes nothing: a command queued in the callback waits.
  fake::SetSendLimit(0);
  onEvent = [](NetSession* s, uint32_t) {
    EXPECT_EQ(s->SendCtrl(s, format::kCmdEventBegin, nullptr, 0), 0);
  };
  Deliver(session, CtrlMessage(format::kCmdEventEnd));
  onEvent = nullptr;
  EXPECT_EQ(poller->InterestIn(socket), kReadable | kWritable);

  fake::SetSendLimit(UINT32_MAX);
  poller->ready[socket] = kWritable;
  Run(0);
  poller->ready.clear();
  EXPECT_EQ(poller->InterestIn(socket), kReadable) << "sent: the socket's room no longer wakes";
  EXPECT_EQ(netsession::test::CountCode(fake::Sent(socket), format::kCmdEventBegin), 1);
}

TEST_F(GroupTest, RegistrationFollowsTheSocketAcrossAReconnection) {
  NetSession* session = AddSession();
  LogIn(session);
  const int32_t first = session->socket;
  fake::QueueRecvError(platform::kErrConnReset);
  poller->ready[first] = kReadable;
  Run(0);
  poller->ready.clear();

  EXPECT_EQ(EventsOf(session).back(), EVENT_DISCONNECTED);
  ASSERT_EQ(session->state, STATE_LOGIN_WAIT) << "connected again at once, pacing being off";
  EXPECT_NE(session->socket, first);
  ASSERT_EQ(poller->watched.size(), 1u);
  EXPECT_EQ(poller->InterestIn(session->socket), kReadable);
}

TEST_F(GroupTest, SessionClosedByTheHostBetweenRunsIsNoticedAtItsNextTimer) {
  NetSession* session = AddSession();
  LogIn(session);
  const int32_t first = session->socket;
  session->Close(session);
  Run(10000);
  EXPECT_EQ(platform::NowMilliseconds(), kStartMs + 4000) << "at the keep-alive's time";
  EXPECT_EQ(EventsOf(session).back(), EVENT_DISCONNECTED);
  EXPECT_FALSE(poller->watched.contains(first));
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
}

}  // namespace
}  // namespace netsession::group::test
