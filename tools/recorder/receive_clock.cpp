#include "receive_clock.h"

namespace netsession::recorder {

ReceiveClock::Reading ReceiveClock::Now(uint64_t steadyMicros, int64_t wallMicros) {
  const int64_t steady = static_cast<int64_t>(steadyMicros);
  const int64_t offset = wallMicros - steady;
  Reading reading;
  if (!offset_) offset_ = offset;
  const int64_t drift = offset - *offset_;
  if (drift > kClockStepMicros || drift < -kClockStepMicros) {
    reading.stepMicros = drift;
    offset_ = offset;
  }
  reading.micros = steady + *offset_;
  return reading;
}

}  // namespace netsession::recorder
