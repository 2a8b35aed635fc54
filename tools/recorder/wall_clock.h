// Readings of the calendar clock (for records and file names) and of the monotonic clock
// (for durations), in microseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace netsession::recorder {

inline int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline uint64_t SteadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace netsession::recorder
