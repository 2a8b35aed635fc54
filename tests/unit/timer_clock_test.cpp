// The timers follow the monotonic clock alone: a wall clock set back or forward moves none of
// them. The credential block's seed follows the calendar clock, which differs from run to run.
#include <array>

#include "platform/platform.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

constexpr uint32_t kCalendar = 1700000000;  // the fake calendar after Reset
constexpr int64_t kHour = 3600;

// The wall clock jumps by this many seconds just after the timer was set.
class WallClockStepTest : public SessionTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  static void StepWallClock() {
    fake::SetCalendarSeconds(static_cast<uint32_t>(kCalendar + GetParam()));
  }
};

TEST_P(WallClockStepTest, KeepAlivesKeepTheirPace) {
  GoOnlineAndIdle();
  StepWallClock();
  MarkSent();
  for (int interval = 1; interval <= 3; ++interval) {
    fake::AdvanceNow(3);
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdAck), interval - 1) << "not due yet";
    fake::AdvanceNow(1);
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdAck), interval) << "due after 4 s";
  }
}

TEST_P(WallClockStepTest, LoginTimeOutPassesOnTime) {
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(session->state, STATE_LOGIN_WAIT);
  StepWallClock();
  fake::AdvanceNow(3);
  EXPECT_EQ(Step(), EVENT_NONE);
  fake::AdvanceNow(1);
  EXPECT_EQ(Step(), EVENT_TIMEOUT);
}

TEST_P(WallClockStepTest, RetryPauseEndsOnTime) {
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(Deliver(LoginFailed(format::kReasonOverMax)), EVENT_LOGIN_BUSY);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(session->state, STATE_RETRY_WAIT);
  StepWallClock();
  fake::AdvanceNow(3);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_RETRY_WAIT);
  fake::AdvanceNow(1);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(session->state, STATE_CONNECT);
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockStepTest, ::testing::Values(-kHour, kHour),
                         [](const auto& instance) {
                           return std::string(instance.param < 0 ? "SetBackAnHour"
                                                                 : "SetForwardAnHour");
                         });

using CredentialSeedTest = SessionTest;

std::array<uint8_t, 32> CredentialsOf(const NetSession* session) {
  std::array<uint8_t, 32> block{};
  std::copy(std::begin(session->credentials), std::end(session->credentials), block.begin());
  return block;
}

TEST_F(CredentialSeedTest, FollowsTheCalendarClockNotTheMonotonicOne) {
  const auto first = CredentialsOf(session);
  fake::AdvanceNow(5000);
  Open(SessionOptions{});
  EXPECT_EQ(CredentialsOf(session), first) << "the monotonic clock moved the seed";
  fake::SetCalendarSeconds(kCalendar + 1);
  Open(SessionOptions{});
  EXPECT_NE(CredentialsOf(session), first) << "the calendar clock did not move the seed";
}

}  // namespace
}  // namespace netsession::test
