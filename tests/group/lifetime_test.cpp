// What hosts may do to a group and its sessions, inside callbacks too: remove and release
// the current session or another one, destroy the group, and call with bad arguments.
#include <gtest/gtest.h>

#include "netsession_group.h"
#include "tests/group/group_fixture.h"

namespace netsession::group::test {
namespace {

// Changes a group from within its own callbacks and checks that the sessions and groups left over
// still work. Events come from a login answer or from scripted connect failures, which make the
// very first Run report something. The fixture releases every session it made at the end, so a
// test that releases one itself must also call Released. The tests of the C interface create a
// second group beside the fixture's.
TEST_F(GroupTest, CurrentSessionRemovedAndReleasedInsideItsCallback) {
  NetSession* doomed = AddSession();
  NetSession* other = AddSession();
  onEvent = [&](NetSession* session, uint32_t event) {
    if (session != doomed || event != EVENT_LOGIN_OK) return;
    // Removed before it is released, so that the group has let go of the session by the time it
    // ceases to exist, although Run is still in the middle of its turn.
    ASSERT_EQ(group->Remove(session), 0);
    session->Release(session);
    Released(session);
  };
  Run(0);
  Deliver(doomed, netsession::test::LoginOk());
  EXPECT_EQ(group->Remove(doomed), -1) << "gone from the group";
  Deliver(other, netsession::test::LoginOk());
  EXPECT_EQ(other->state, STATE_ONLINE);
  EXPECT_EQ(poller->watched.size(), 1u);
}

TEST_F(GroupTest, SessionRemovedInsideAnotherOnesCallbackIsNotVisitedAgain) {
  // Only one failure is scripted: the first session's attempt fails and, with no reconnect delay,
  // its next one succeeds in the same Run. That makes the two connects counted below.
  fake::ScriptConnect(platform::kErrConnRefused);
  NetSession* first = AddSession();
  NetSession* second = AddSession();
  onEvent = [&](NetSession* session, uint32_t) {
    // Remove succeeds just once, so a further event of the first session cannot release the second
    // one twice.
    if (session != first || group->Remove(second) != 0) return;
    second->Release(second);
    Released(second);
  };
  Run(0);
  EXPECT_EQ(fake::CountCalls("connect"), 2) << "the first's two attempts; none by the second";
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(GroupTest, DestroyingTheGroupLeavesItsSessionsUsable) {
  NetSession* session = AddSession();
  LogIn(session);
  const int32_t socket = session->socket;
  group.reset();
  EXPECT_TRUE(fake::ClosedSockets().empty());
  EXPECT_EQ(session->socket, socket);
  fake::QueueIncoming(netsession::test::CtrlMessage(format::kCmdEventBegin));
  // The message takes two calls: the first reports nothing, the second brings the event.
  EXPECT_EQ(session->Process(session), EVENT_NONE);
  EXPECT_EQ(session->Process(session), EVENT_EVBE) << "driven by hand from here on";
}

TEST_F(GroupTest, RunInsideACallbackIsRefused) {
  fake::ScriptConnect(platform::kErrConnRefused);
  AddSession();
  // Starts at 0, which a Run without events returns too, so -1 can only come from the refused
  // call.
  int32_t nested = 0;
  onEvent = [&](NetSession*, uint32_t) { nested = Run(0); };
  EXPECT_EQ(Run(0), 1);
  EXPECT_EQ(nested, -1);
}

// Through the C interface, over the platform's own poller and the fake sockets.
int calls = 0;
// The context is the group itself, so it is destroyed while its own Run is still on the stack and
// has to live until that returns.
void DestroyOnFirstEvent(void* context, NetSession*, void*, uint32_t) {
  ++calls;
  NETSESSION_GroupDestroy(static_cast<NetSessionGroup*>(context));
}

TEST_F(GroupTest, GroupDestroyedInsideACallbackIsFreedWhenTheRunEnds) {
  NetSessionGroup* own = NETSESSION_GroupCreate();
  ASSERT_NE(own, nullptr);
  fake::ScriptConnect(platform::kErrConnRefused);
  // One failure for each session: the second would have an event to report as well if the run went
  // on after the destruction.
  fake::ScriptConnect(platform::kErrConnRefused);
  ASSERT_EQ(NETSESSION_GroupAdd(own, NewSession(), nullptr), 0);
  ASSERT_EQ(NETSESSION_GroupAdd(own, NewSession(), nullptr), 0);
  calls = 0;
  // The group is gone once this returns and must not be used again; its sessions remain for the
  // fixture to release.
  EXPECT_EQ(NETSESSION_GroupRun(own, 0, DestroyOnFirstEvent, own), 1);
  EXPECT_EQ(calls, 1) << "no callback after the group was destroyed";
}

// A valid callback, so that the null group is the only thing wrong in the Run call that uses it.
void IgnoreEvent(void*, NetSession*, void*, uint32_t) {}

TEST_F(GroupTest, BadArgumentsGetMinusOne) {
  NetSession* session = NewSession();
  NetSessionGroup* own = NETSESSION_GroupCreate();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(NETSESSION_GroupAdd(nullptr, session, nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupAdd(own, nullptr, nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupAdd(own, session, nullptr), 0);
  EXPECT_EQ(NETSESSION_GroupAdd(own, session, nullptr), -1) << "already in the group";
  EXPECT_EQ(NETSESSION_GroupRemove(nullptr, session), -1);
  EXPECT_EQ(NETSESSION_GroupRemove(own, nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupRemove(own, session), 0);
  EXPECT_EQ(NETSESSION_GroupRemove(own, session), -1) << "no longer in it";
  EXPECT_EQ(NETSESSION_GroupRun(nullptr, 0, IgnoreEvent, nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupRun(own, 0, nullptr, nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupDescriptor(nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupTimeout(nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupSetReconnectDelay(nullptr, 0, 0), -1);
  // Refused because the first delay is larger than the second; equal ones are accepted.
  EXPECT_EQ(NETSESSION_GroupSetReconnectDelay(own, 5, 1), -1);
  NETSESSION_GroupDestroy(nullptr);
  NETSESSION_GroupDestroy(own);
}

}  // namespace
}  // namespace netsession::group::test
