// A session its host holds while it still uses the last event: no Process call touches it
// (its data stays), whatever comes meanwhile waits for Resume, and a hold that nothing
// interrupts costs the poller nothing.
#include <gtest/gtest.h>

#include "netsession_group.h"
#include "tests/group/group_fixture.h"
#include "wire/format.h"

namespace netsession::group::test {
namespace {

using netsession::test::Bytes;
using netsession::test::CountCode;
using netsession::test::VideoMessage;

// Tests a held session through what the fixtures record: queued frames wait in the fake stream,
// Run gives the group a turn, and the events, receive calls, sent bytes and poller changes tell
// whether the session was touched. Most tests log a session in, hold it, let something arrive or
// time pass, and compare the state before and after Resume. Each frame is filled with one byte
// value, so the session's data shows which frame it holds.
Bytes Frame(uint8_t fill) {
  return VideoMessage({}, Bytes(64, fill));
}

// The hold is made inside the callback, so Deliver returns with the session held and its data
// still the frame just reported. The callback stays set: a frame taken after Resume holds the
// session again.
class HoldTest : public GroupTest {
 protected:
  // An online session that holds itself in the callback of its every video frame.
  NetSession* OnlineHeldOnVideo() {
    NetSession* session = AddSession();
    LogIn(session);
    onEvent = [this](NetSession* s, uint32_t event) {
      if (event == EVENT_VIDEO) {
        EXPECT_EQ(group->Hold(s), 0);
      }
    };
    return session;
  }

  // Readable with a frame that the session has not taken in.
  void NextFrameWaits(NetSession* session, uint8_t fill) {
    // Unlike Deliver, this neither runs the group nor clears the readiness, so the test chooses
    // when the frame may be taken and erases the ready entry itself if it must.
    fake::QueueIncoming(Frame(fill));
    poller->ready[session->socket] = kReadable;
  }
};

TEST_F(HoldTest, HeldSessionKeepsItsDataUntilResumedAndThenTakesWhatWaited) {
  NetSession* session = OnlineHeldOnVideo();
  Deliver(session, Frame(0xA1));
  ASSERT_EQ(EventsOf(session).back(), EVENT_VIDEO);
  // A copy, since a pointer into the session would follow any change and the later comparison
  // would prove nothing.
  const Bytes held(session->data, session->data + session->dataLength);
  ASSERT_EQ(held, Bytes(64, 0xA1));
  const int32_t socket = session->socket;
  NextFrameWaits(session, 0xB2);
  const size_t seenBefore = seen.size();
  const int receivesBefore = fake::CountCalls("recv");

  // This turn meets the ready socket of a held session and takes it out of the poller. Without
  // that, the 50 ms wait below would end at once, again and again, for as long as the hold lasts.
  EXPECT_EQ(Run(0), 0);
  EXPECT_FALSE(poller->watched.contains(socket)) << "a ready socket left out of the poller";
  const uint64_t waitFrom = platform::NowMilliseconds();
  EXPECT_EQ(Run(50), 0);
  EXPECT_EQ(platform::NowMilliseconds() - waitFrom, 50u) << "its ready socket ends no wait";
  EXPECT_EQ(fake::CountCalls("recv"), receivesBefore) << "no Process call";
  EXPECT_EQ(seen.size(), seenBefore);
  EXPECT_EQ(Bytes(session->data, session->data + session->dataLength), held);

  ASSERT_EQ(group->Resume(session), 0);
  EXPECT_EQ(poller->InterestIn(socket), kReadable) << "watched again";
  EXPECT_EQ(group->Timeout(), 0) << "what waited is due at once";
  poller->ready.erase(socket);  // taken on the readiness seen while held
  EXPECT_EQ(Run(0), 1);
  EXPECT_EQ(Bytes(session->data, session->data + session->dataLength), Bytes(64, 0xB2));
}

TEST_F(HoldTest, HoldInsideTheCallbackStopsTheBurstAndResumeCostsThePollerNothing) {
  NetSession* session = OnlineHeldOnVideo();
  // Queued without readiness of its own; the call below marks the socket ready for both frames.
  fake::QueueIncoming(Frame(1));
  NextFrameWaits(session, 2);  // two frames ready at once: the burst would take both
  const int changesBefore = poller->changes;

  EXPECT_EQ(Run(0), 1) << "no Process call after the hold";
  EXPECT_EQ(session->data[0], 1);
  // No turn has run since the hold, so the socket never left the poller and Resume has nothing to
  // register. In the test above, a Run between hold and Resume is what costs the two changes.
  ASSERT_EQ(group->Resume(session), 0);
  EXPECT_EQ(Run(0), 1) << "the socket, still ready, brings the next frame";
  EXPECT_EQ(session->data[0], 2);
  EXPECT_EQ(poller->changes, changesBefore) << "no Watch or Forget for a hold and its resume";
}

TEST_F(HoldTest, TimersOfAHeldSessionWaitForItsResume) {
  NetSession* session = AddSession();
  LogIn(session);
  const int32_t socket = session->socket;
  const int keepAlivesBefore = CountCode(fake::Sent(socket), format::kCmdAck);
  ASSERT_EQ(group->Hold(session), 0);

  // Long enough on the fake clock for a driven session to have sent several keep-alives.
  RunUntil(kStartMs + 20000);
  EXPECT_EQ(CountCode(fake::Sent(socket), format::kCmdAck), keepAlivesBefore);
  EXPECT_EQ(group->Timeout(), -1) << "nothing stands for the only session, held";
  // Cleared so that only the stretch from 20000 to 30000 ms is recorded: one wait of 10000, which
  // a timer of the held session would have cut into shorter ones.
  poller->waits.clear();
  RunUntil(kStartMs + 30000);
  EXPECT_EQ(poller->waits, (std::vector<int32_t>{10000})) << "one wait, no turn for it";

  ASSERT_EQ(group->Resume(session), 0);
  EXPECT_EQ(group->Timeout(), 0);
  Run(0);
  // One keep-alive, however many fell due in the 30 s: those missed are not made up for.
  EXPECT_EQ(CountCode(fake::Sent(socket), format::kCmdAck), keepAlivesBefore + 1);
}

TEST_F(HoldTest, HeldSessionThatHangsUpEndsNoWaitAndReportsTheLossAfterResume) {
  NetSession* session = OnlineHeldOnVideo();
  Deliver(session, Frame(7));
  fake::QueueEndOfStream();
  poller->ready[session->socket] = kReadable | kWritable;
  // The first turn notices the hang-up and puts the socket aside, so that the 40 ms wait that
  // follows can run its full length.
  Run(0);
  const uint64_t waitFrom = platform::NowMilliseconds();
  EXPECT_EQ(Run(40), 0);
  EXPECT_EQ(platform::NowMilliseconds() - waitFrom, 40u) << "the hang-up ends no wait";
  // Still online, as the end of the stream is found only by a Process call, and none is made
  // during the hold.
  EXPECT_EQ(session->state, STATE_ONLINE);

  ASSERT_EQ(group->Resume(session), 0);
  Run(0);
  EXPECT_EQ(EventsOf(session).back(), EVENT_DISCONNECTED);
}

TEST_F(HoldTest, HeldSessionMayBeRemovedAddedAgainOrOutliveItsGroup) {
  NetSession* session = OnlineHeldOnVideo();
  Deliver(session, Frame(3));
  NextFrameWaits(session, 4);
  Run(0);  // put aside: what came waits

  ASSERT_EQ(group->Remove(session), 0);
  EXPECT_EQ(group->Resume(session), -1) << "not in the group any more";
  EXPECT_EQ(group->Hold(session), -1);
  ASSERT_EQ(group->Add(session, session), 0);
  Run(0);  // the first look at a session added watches its socket
  EXPECT_EQ(Run(0), 1) << "added again, driven as any session, the hold forgotten";
  EXPECT_EQ(session->data[0], 4);

  // The callback for frame 4 has already held the session, so both calls meet an existing hold and
  // must still return 0.
  ASSERT_EQ(group->Hold(session), 0);
  ASSERT_EQ(group->Hold(session), 0) << "holding a held session does nothing";
  const int32_t socket = session->socket;
  group.reset();
  EXPECT_TRUE(fake::ClosedSockets().empty());
  EXPECT_EQ(session->socket, socket);
  fake::QueueIncoming(Frame(5));
  uint32_t event = EVENT_NONE;
  // A frame may take several Process calls, with EVENT_NONE until it is complete; the bound of
  // four makes a missing frame fail the test instead of hanging it.
  for (int calls = 0; calls < 4 && event == EVENT_NONE; ++calls) event = session->Process(session);
  EXPECT_EQ(event, EVENT_VIDEO) << "driven by hand from here on";
}

TEST_F(HoldTest, BadArgumentsAreRefused) {
  NetSession* outsider = NewSession();
  // Gives the group a member, so the outsider is refused for not belonging and not because the
  // group is empty.
  AddSession();
  EXPECT_EQ(group->Hold(outsider), -1);
  EXPECT_EQ(group->Resume(outsider), -1);
  EXPECT_EQ(group->Hold(nullptr), -1);
  EXPECT_EQ(group->Resume(nullptr), -1);
  EXPECT_EQ(NETSESSION_GroupHold(nullptr, outsider), -1);
  EXPECT_EQ(NETSESSION_GroupResume(nullptr, outsider), -1);
}

}  // namespace
}  // namespace netsession::group::test
