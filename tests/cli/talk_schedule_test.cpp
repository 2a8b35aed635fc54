/*
 * Feeds TalkSchedule hand-made times, so nothing sleeps or reads a clock, and because each Due
 * call also moves the schedule on, the expectations in a test depend on the calls before them.
 */
#include "talk_schedule.h"

#include <gtest/gtest.h>

namespace netsession::cli {
namespace {

constexpr TimePoint kStart{Seconds(50)};
constexpr Duration kInterval = Milliseconds(32);

TEST(TalkSchedule, OneBlockPerIntervalStartingAtOnce) {
  TalkSchedule schedule(kInterval);
  EXPECT_EQ(schedule.Due(kStart, true), 1);
  EXPECT_EQ(schedule.Due(kStart + Milliseconds(31), true), 0);
  EXPECT_EQ(schedule.Due(kStart + Milliseconds(32), true), 1);
  EXPECT_EQ(schedule.NextDue(), kStart + Milliseconds(64));
  // Over one second at any polling rate the count stays at the steady rate.
  int blocks = 0;
  // The last poll falls exactly on 1024 ms (34 + 99 * 10), and a block due at that very moment
  // counts: (1024 - 64) / 32 + 1 = 31.
  for (int ms = 34; ms <= 1024; ms += 10) blocks += schedule.Due(kStart + Milliseconds(ms), true);
  EXPECT_EQ(blocks, 31);  // due at 64, 96, ..., 1024 ms
}

TEST(TalkSchedule, ALateHostSendsABurstOfAtMostFourAndDropsTheRest) {
  TalkSchedule schedule(kInterval);
  schedule.Due(kStart, true);
  // Blocks were due at 32, 64 and 96 ms, so this is still under the cap.
  EXPECT_EQ(schedule.Due(kStart + Milliseconds(100), true), 3);
  EXPECT_EQ(schedule.Due(kStart + Seconds(10), true), TalkSchedule::kMaxBurst);
  // After a dropped backlog the schedule starts afresh from the late call, not from the old 32 ms
  // grid.
  EXPECT_EQ(schedule.NextDue(), kStart + Seconds(10) + kInterval);
}

TEST(TalkSchedule, NothingIsDueWhileInactiveAndNothingIsMadeUpAfterwards) {
  TalkSchedule schedule(kInterval);
  EXPECT_EQ(schedule.Due(kStart, true), 1);
  EXPECT_EQ(schedule.Due(kStart + Seconds(1), false), 0);
  EXPECT_EQ(schedule.Due(kStart + Seconds(5), true), 1);
  EXPECT_EQ(schedule.Due(kStart + Seconds(5) + Milliseconds(10), true), 0);
}

}  // namespace
}  // namespace netsession::cli
