/*
 * Keeps receive times steady by adding a fixed offset to the monotonic clock, and limits how often
 * a step is logged.
 */
#include "receive_clock.h"

#include <cstdio>

namespace netsession::recorder {

ReceiveClock::Reading ReceiveClock::Now(uint64_t steadyMicros, int64_t wallMicros) {
  const int64_t steady = static_cast<int64_t>(steadyMicros);
  const int64_t offset = wallMicros - steady;
  Reading reading;
  if (!offset_) offset_ = offset;
  // Measured from the anchor, not from the last reading, so slow drift adds up: three shifts of
  // 0.4 s are reported as one step of 1.2 s.
  const int64_t drift = offset - *offset_;
  if (drift > kClockStepMicros || drift < -kClockStepMicros) {
    reading.stepMicros = drift;
    offset_ = offset;
  }
  reading.micros = steady + *offset_;
  return reading;
}

void ClockStepLog::Report(int64_t stepMicros, uint64_t steadyMicros) {
  {
    std::lock_guard lock(mutex_);
    if (lastMicros_ && steadyMicros < *lastMicros_ + kQuietMicros) return;
    lastMicros_ = steadyMicros;
  }
  // The lock is released by now, so a slow log does not hold up other loops.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%+.3f", static_cast<double>(stepMicros) / 1e6);
  log_(std::string("the wall clock stepped by ") + seconds +
       " s; every open segment ends, and the next ones carry the new time");
}

}  // namespace netsession::recorder
