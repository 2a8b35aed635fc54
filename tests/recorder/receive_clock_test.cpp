#include "receive_clock.h"

#include <gtest/gtest.h>

namespace netsession::recorder {
namespace {

// Readings of the two clocks in turn: receive times follow the monotonic clock from the
// first wall time, drift within a second is ignored, and a step is reported once and
// anchors the times afresh.
TEST(ReceiveClockTest, FollowsTheMonotonicClockAndReportsEachStepOnce) {
  constexpr int64_t kWall = 1'798'146'303'000'000;
  const struct {
    uint64_t steady;
    int64_t wall;
    int64_t micros;
    int64_t step;
  } readings[] = {
      {1'000, kWall, kWall, 0},
      {2'000, kWall + 1'000, kWall + 1'000, 0},
      {3'000, kWall + 900'000, kWall + 2'000, 0},  // drift under a second
      {4'000, kWall - 3'600'000'000, kWall - 3'600'000'000, -3'600'003'000},  // back an hour
      {5'000, kWall - 3'599'000'000, kWall - 3'599'999'000, 0},  // drift again, no second step
      {6'000, kWall + 86'400'000'000, kWall + 86'400'000'000, 89'999'998'000},  // on a day
  };
  ReceiveClock clock;
  for (const auto& r : readings) {
    SCOPED_TRACE(r.steady);
    const auto reading = clock.Now(r.steady, r.wall);
    EXPECT_EQ(reading.micros, r.micros);
    EXPECT_EQ(reading.stepMicros, r.step);
  }
}

}  // namespace
}  // namespace netsession::recorder
