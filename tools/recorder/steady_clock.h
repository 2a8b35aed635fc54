// Readings of the monotonic clock in microseconds, for durations and rates; the records carry
// the wall clock's (recording/wall_clock.h).
#pragma once

#include <chrono>
#include <cstdint>

namespace netsession::recorder {

inline uint64_t SteadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace netsession::recorder
