// Reconnection pacing: after a lost or refused connection the group leaves the session
// alone for a delay that doubles with each failure in a row, jittered, up to the maximum,
// and a login starts it again from the minimum.
#include <gtest/gtest.h>

#include "group/reconnect_pacing.h"
#include "tests/group/group_fixture.h"
#include "wire/format.h"

namespace netsession::group::test {
namespace {

TEST(ReconnectPacingTest, DelayDoublesPerFailureWithJitterAndStaysWithinTheBounds) {
  ReconnectPacing pacing(100, 1000, 7);
  struct Bound {
    uint32_t failures, low, high;
  };
  for (const Bound& b :
       {Bound{1, 100, 150}, Bound{2, 200, 300}, Bound{3, 400, 600}, Bound{4, 800, 1000},
        Bound{5, 1000, 1000}, Bound{4000000000u, 1000, 1000}}) {
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (int draw = 0; draw < 200; ++draw) {
      const uint32_t delay = pacing.DelayMs(b.failures);
      lowest = std::min(lowest, delay);
      highest = std::max(highest, delay);
    }
    EXPECT_GE(lowest, b.low) << b.failures;
    EXPECT_LE(highest, b.high) << b.failures;
    if (b.low != b.high) {
      EXPECT_LT(lowest, highest) << "jittered, " << b.failures;
    }
  }
  pacing.Set(0, 0);
  EXPECT_FALSE(pacing.Enabled());
  EXPECT_EQ(pacing.DelayMs(3), 0u);
}

class PacingTest : public GroupTest {
 protected:
  // Milliseconds between the failures the session reported, in order.
  std::vector<uint64_t> PausesBetweenFailures() const {
    std::vector<uint64_t> pauses;
    for (size_t i = 1; i < seen.size(); ++i) pauses.push_back(seen[i].atMs - seen[i - 1].atMs);
    return pauses;
  }
};

TEST_F(PacingTest, RefusedConnectsWaitLongerEachTimeUpToTheMaximum) {
  ASSERT_EQ(group->SetReconnectDelay(1000, 5000), 0);
  for (int i = 0; i < 6; ++i) fake::ScriptConnect(platform::kErrConnRefused);
  AddSession();
  RunUntil(kStartMs + 30000);
  ASSERT_GE(seen.size(), 6u);
  const std::vector<uint64_t> pauses = PausesBetweenFailures();
  const uint64_t low[] = {1000, 2000, 4000, 5000, 5000};
  const uint64_t high[] = {1500, 3000, 5000, 5000, 5000};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].event, EVENT_CONNECT_FAILED);
    EXPECT_GE(pauses[i], low[i]) << i;
    EXPECT_LE(pauses[i], high[i]) << i;
  }
  EXPECT_EQ(fake::CountCalls("connect"), 7) << "six refused, then the seventh connects";
}

TEST_F(PacingTest, LoginStartsThePacingAgainFromTheMinimum) {
  ASSERT_EQ(group->SetReconnectDelay(1000, 60000), 0);
  for (int i = 0; i < 3; ++i) fake::ScriptConnect(platform::kErrConnRefused);
  NetSession* session = AddSession();
  // Three pauses of 1 to 1.5 s, 2 to 3 s and 4 to 6 s: the fourth connect comes by 10.5 s,
  // and comes no sooner than 7 s, so its login's time-out of 3 to 4 s cannot pass before 11 s.
  RunUntil(kStartMs + 10600);
  ASSERT_EQ(session->state, STATE_LOGIN_WAIT);
  Deliver(session, netsession::test::LoginOk());
  ASSERT_EQ(session->state, STATE_ONLINE);
  fake::QueueRecvError(platform::kErrConnReset);
  Deliver(session, {});
  ASSERT_EQ(EventsOf(session).back(), EVENT_DISCONNECTED);
  const uint64_t lostAt = platform::NowMilliseconds();
  const int connects = fake::CountCalls("connect");

  RunUntil(lostAt + 999);
  EXPECT_EQ(fake::CountCalls("connect"), connects) << "left alone for the minimum at least";
  RunUntil(lostAt + 1500);
  EXPECT_EQ(fake::CountCalls("connect"), connects + 1) << "and no longer than half again";
}

TEST_F(PacingTest, WithoutPacingAFailedConnectIsRetriedInTheSameTurn) {
  fake::ScriptConnect(platform::kErrConnRefused);
  NetSession* session = AddSession();
  Run(0);
  EXPECT_EQ(EventsOf(session), (std::vector<uint32_t>{EVENT_CONNECT_FAILED}));
  EXPECT_EQ(fake::CountCalls("connect"), 2);
}

TEST_F(PacingTest, RetryPauseAfterARefusedLoginIsTheLibrarysOwn) {
  ASSERT_EQ(group->SetReconnectDelay(10000, 10000), 0);
  NetSession* session = AddSession();
  Run(0);
  Deliver(session, netsession::test::LoginFailed(format::kReasonAuth));
  ASSERT_EQ(session->state, STATE_RETRY_WAIT);
  Run(60000);
  EXPECT_EQ(platform::NowMilliseconds(), kStartMs + 4000);
  EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
}

TEST_F(PacingTest, DelaysOutsideTheirBoundsAreRefused) {
  EXPECT_EQ(group->SetReconnectDelay(-1, 100), -1);
  EXPECT_EQ(group->SetReconnectDelay(100, -1), -1);
  EXPECT_EQ(group->SetReconnectDelay(200, 100), -1);
  EXPECT_EQ(group->SetReconnectDelay(0, 100), 0) << "a minimum of 0 turns pacing off";
  EXPECT_EQ(group->SetReconnectDelay(100, 100), 0);
}

}  // namespace
}  // namespace netsession::group::test
