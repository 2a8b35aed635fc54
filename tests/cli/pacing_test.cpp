/*
 * Checks the timing decisions of the client's loop with made-up times and random values, so no
 * test really sleeps or opens a socket. LoopPacer::Next takes the session state, the current time
 * and the time of the host's next work, and answers with a step: call Process, sleep, or wait on
 * the socket. OnProcessed feeds back what each Process call reported, and that history changes
 * later steps. Connection failures go to a ReconnectBackoff, whose pauses grow until a login
 * resets them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "backoff.h"
#include "loop_pacing.h"
#include "netsession.h"

namespace netsession::cli {
namespace {

using Action = LoopStep::Action;

// A random source that plays back a list of values, then repeats the last one.
ReconnectBackoff::RandomSource Playback(std::vector<double> values) {
  // The lambda is not mutable, so it could not advance a counter captured by value. Through the
  // shared pointer it can, and copies of the source continue from the same position.
  auto index = std::make_shared<size_t>(0);
  return [values, index] {
    // The index is held at the last element once the list is used up. The list must not be empty,
    // since size() - 1 would then wrap around.
    const double value = values[std::min(*index, values.size() - 1)];
    ++*index;
    return value;
  };
}

constexpr TimePoint kStart{Seconds(1000)};

TEST(ReconnectBackoff, DoublesFromHalfASecondUpToThirtySeconds) {
  ReconnectBackoff backoff(BackoffPolicy{}, Playback({0.0}));
  // A random value of 0 cuts nothing, so this is the bare sequence; after 16 s the next doubling
  // would give 32 s and is held at 30 s.
  const std::vector<int> expectedMs = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (const int ms : expectedMs) EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(ms));
}

TEST(ReconnectBackoff, JitterShortensAPauseButNeverBelowTheFirst) {
  // A random value r shortens a pause by the share r / 2, so 2 s with 0.5 becomes 1.5 s. Doubling
  // goes on from the uncut pause: the fifth is 8 s before its cut, although the fourth was 4 s
  // uncut and the third only 1.5 s.
  ReconnectBackoff backoff(BackoffPolicy{}, Playback({0.999999, 0.5, 0.5, 0.0, 1.0}));
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(500));  // 0.5 s cut would go below 0.5 s
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(750));  // 1 s less a quarter
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(1500));
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(4000));
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(4000));  // 8 s halved
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(8000));  // 16 s halved
  // The last random value, 1.0, now repeats and the uncut pause stays at 30 s, so each result is
  // about 15 s however many failures follow.
  for (int i = 0; i < 20; ++i) {
    const Duration pause = backoff.OnFailure(kStart);
    EXPECT_GE(pause, Seconds(15));
    EXPECT_LE(pause, Seconds(30));
  }
}

TEST(ReconnectBackoff, RandomValuesOutsideTheRangeAreClamped) {
  // -3 counts as 0; taken as it is, it would lengthen the first pause to 1.25 s. 7 counts as 1,
  // which cuts by half.
  ReconnectBackoff backoff(BackoffPolicy{}, Playback({-3.0, 7.0}));
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(500));
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(500));  // 1 s halved at most
}

TEST(ReconnectBackoff, LoginStartsTheSequenceOver) {
  ReconnectBackoff backoff(BackoffPolicy{}, Playback({0.0}));
  // A sixth failure in a row would pause for 16 s, so the 500 ms below can only come from the
  // reset.
  for (int i = 0; i < 5; ++i) backoff.OnFailure(kStart);
  EXPECT_EQ(backoff.consecutiveFailures(), 5);
  backoff.OnLogin();
  EXPECT_EQ(backoff.consecutiveFailures(), 0);
  EXPECT_EQ(backoff.OnFailure(kStart), Milliseconds(500));
}

TEST(ReconnectBackoff, ReadyOnlyOnceThePauseHasPassed) {
  ReconnectBackoff backoff(BackoffPolicy{}, Playback({0.0}));
  EXPECT_TRUE(backoff.Ready(kStart));
  backoff.OnFailure(kStart);
  backoff.OnFailure(kStart);  // 1 s
  // The pause runs from the latest failure and its end is inclusive: 999 ms is too early, exactly
  // 1 s is enough.
  EXPECT_FALSE(backoff.Ready(kStart + Milliseconds(999)));
  EXPECT_EQ(backoff.Remaining(kStart + Milliseconds(400)), Milliseconds(600));
  EXPECT_TRUE(backoff.Ready(kStart + Seconds(1)));
  // Past the end, the remaining time stays at zero and does not turn negative.
  EXPECT_EQ(backoff.Remaining(kStart + Seconds(2)), Duration::zero());
}

class LoopPacerTest : public ::testing::Test {
 protected:
  // Without jitter the pauses are exactly 500 ms, 1 s, 2 s and so on.
  LoopPacer pacer_{LoopTimings{}, ReconnectBackoff(BackoffPolicy{}, Playback({0.0}))};
  // Stands for no planned work, a deadline so far away that it shortens no step.
  TimePoint noHostWork_ = TimePoint::max();
};

TEST_F(LoopPacerTest, ConnectsAtOnceUntilAFailureThenSleepsThroughTheBackoff) {
  EXPECT_EQ(pacer_.Next(STATE_CONNECT, kStart, noHostWork_).action, Action::kProcess);
  pacer_.OnProcessed(EVENT_CONNECT_FAILED, STATE_CONNECT, false, kStart);
  const LoopStep step = pacer_.Next(STATE_CONNECT, kStart, noHostWork_);
  EXPECT_EQ(step.action, Action::kSleep);
  EXPECT_EQ(step.duration, Milliseconds(250));  // in slices, so a stop request is seen
  // After 400 of the 500 ms, less than a full slice is left, so the sleep is cut to end with the
  // pause.
  EXPECT_EQ(pacer_.Next(STATE_CONNECT, kStart + Milliseconds(400), noHostWork_).duration,
            Milliseconds(100));
  EXPECT_EQ(pacer_.Next(STATE_CONNECT, kStart + Milliseconds(500), noHostWork_).action,
            Action::kProcess);
}

TEST_F(LoopPacerTest, EveryKindOfConnectionFailureBacksOffAndALoginResets) {
  TimePoint now = kStart;
  for (const uint32_t failure : {EVENT_CONNECT_FAILED, EVENT_TIMEOUT, EVENT_DISCONNECTED}) {
    pacer_.OnProcessed(failure, STATE_CONNECT, false, now);
    EXPECT_EQ(pacer_.Next(STATE_CONNECT, now, noHostWork_).action, Action::kSleep);
    // Moves the clock to the end of the pause, so that the next failure comes when the next
    // attempt would be made.
    now += pacer_.ReconnectPause(now);
  }
  EXPECT_EQ(pacer_.consecutiveFailures(), 3);
  pacer_.OnProcessed(EVENT_LOGIN_OK, STATE_ONLINE, true, now);
  EXPECT_EQ(pacer_.consecutiveFailures(), 0);
  pacer_.OnProcessed(EVENT_DISCONNECTED, STATE_CONNECT, true, now);
  // Without the login in between, a fourth failure would pause for 4 s.
  EXPECT_EQ(pacer_.ReconnectPause(now), Milliseconds(500));
}

TEST_F(LoopPacerTest, SleepsThroughTheRefusedLoginPauseThenLooksInEveryTenthOfASecond) {
  pacer_.OnProcessed(EVENT_LOGIN_DENIED, STATE_LOGIN_FAILED, true, kStart);
  // A refused login is followed by a Process call at once; the sleeping begins when the session
  // reports STATE_RETRY_WAIT.
  EXPECT_EQ(pacer_.Next(STATE_LOGIN_FAILED, kStart, noHostWork_).action, Action::kProcess);
  pacer_.OnProcessed(EVENT_NONE, STATE_RETRY_WAIT, false, kStart);
  // Over the whole pause the host sleeps, and makes few Process calls once it may be over.
  int processCalls = 0;
  TimePoint now = kStart;
  // The clock moves only by the sleeps the pacer asks for. The first 3 s pass in sleeps alone, and
  // the last second holds ten steps of 100 ms, which gives the 10 calls expected below.
  while (now < kStart + Seconds(4)) {
    const LoopStep step = pacer_.Next(STATE_RETRY_WAIT, now, noHostWork_);
    if (step.action == Action::kSleep) {
      ASSERT_GT(step.duration, Duration::zero());
      ASSERT_LE(step.duration, Milliseconds(250));  // in slices, so a stop request is seen
      now += step.duration;
      continue;
    }
    ASSERT_EQ(step.action, Action::kProcess);
    EXPECT_GE(now, kStart + Seconds(3)) << "the library's pause lasts at least 3 s";
    EXPECT_EQ(step.sleepFirst, Milliseconds(100));
    now += step.sleepFirst;
    pacer_.OnProcessed(EVENT_NONE, STATE_RETRY_WAIT, false, now);
    ++processCalls;
  }
  EXPECT_EQ(processCalls, 10);
  // Refused logins are the library's pause alone: no reconnection backoff is added.
  EXPECT_EQ(pacer_.Next(STATE_CONNECT, now, noHostWork_).action, Action::kProcess);
}

TEST_F(LoopPacerTest, SocketWaitsStayUnderASecondAndEndAtTheHostsNextWork) {
  for (const int32_t state : {STATE_LOGIN_WAIT, STATE_ONLINE}) {
    const LoopStep step = pacer_.Next(state, kStart, noHostWork_);
    EXPECT_EQ(step.action, Action::kWaitSocket);
    EXPECT_LT(step.duration, Seconds(1));
    EXPECT_GT(step.duration, Duration::zero());
    // Work due in 32 ms shortens the wait to exactly that; work already overdue gives a wait of
    // zero, not a negative one.
    EXPECT_EQ(pacer_.Next(state, kStart, kStart + Milliseconds(32)).duration, Milliseconds(32));
    EXPECT_EQ(pacer_.Next(state, kStart, kStart - Seconds(1)).duration, Duration::zero());
  }
  const LoopStep connecting = pacer_.Next(STATE_CONNECTING, kStart, noHostWork_);
  EXPECT_EQ(connecting.action, Action::kWaitSocket);
  EXPECT_LE(connecting.duration, Milliseconds(50));  // Wait cannot see the connect complete
  EXPECT_EQ(pacer_.Next(STATE_CONNECTED, kStart, noHostWork_).action, Action::kProcess);
}

TEST_F(LoopPacerTest, CallsProcessAgainAtOnceUntilTwoCallsInARowReportNothing) {
  pacer_.OnProcessed(EVENT_VIDEO, STATE_ONLINE, true, kStart);
  EXPECT_EQ(pacer_.Next(STATE_ONLINE, kStart, noHostWork_).action, Action::kProcess);
  pacer_.OnProcessed(EVENT_NONE, STATE_ONLINE, true, kStart);  // a header, not yet a message
  EXPECT_EQ(pacer_.Next(STATE_ONLINE, kStart, noHostWork_).action, Action::kProcess);
  // An event starts the count of empty calls over, so two more are needed before the pacer waits
  // on the socket.
  pacer_.OnProcessed(EVENT_AUDIO, STATE_ONLINE, true, kStart);
  pacer_.OnProcessed(EVENT_NONE, STATE_ONLINE, true, kStart);
  pacer_.OnProcessed(EVENT_NONE, STATE_ONLINE, true, kStart);
  EXPECT_EQ(pacer_.Next(STATE_ONLINE, kStart, noHostWork_).action, Action::kWaitSocket);
}

TEST_F(LoopPacerTest, ThrottlesASocketThatKeepsWakingWithNothingToReport) {
  const LoopTimings timings;
  // Stops one empty call short of the threshold, where no extra sleep is due yet; the next call
  // reaches it.
  for (int i = 0; i < timings.spinThreshold - 1; ++i) {
    pacer_.OnProcessed(EVENT_NONE, STATE_ONLINE, true, kStart);
  }
  EXPECT_EQ(pacer_.Next(STATE_ONLINE, kStart, noHostWork_).sleepFirst, Duration::zero());
  pacer_.OnProcessed(EVENT_NONE, STATE_ONLINE, true, kStart);
  const LoopStep throttled = pacer_.Next(STATE_ONLINE, kStart, noHostWork_);
  // Throttling keeps the socket wait and only puts a sleep before it.
  EXPECT_EQ(throttled.action, Action::kWaitSocket);
  EXPECT_EQ(throttled.sleepFirst, timings.spinSleep);
  // Any event, or a Wait that timed out, ends the throttling.
  pacer_.OnProcessed(EVENT_VIDEO, STATE_ONLINE, true, kStart);
  EXPECT_EQ(pacer_.Next(STATE_ONLINE, kStart, noHostWork_).sleepFirst, Duration::zero());
  // Throttling is brought back first, so that the next call, with false for a Wait that timed out,
  // has something to end.
  for (int i = 0; i < timings.spinThreshold; ++i) {
    pacer_.OnProcessed(EVENT_NONE, STATE_ONLINE, true, kStart);
  }
  pacer_.OnProcessed(EVENT_NONE, STATE_ONLINE, false, kStart);
  EXPECT_EQ(pacer_.Next(STATE_ONLINE, kStart, noHostWork_).sleepFirst, Duration::zero());
}

}  // namespace
}  // namespace netsession::cli
