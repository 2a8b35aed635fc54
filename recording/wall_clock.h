// The time stamps of a recording: microseconds since the epoch, UTC, from the wall clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace netsession::recording {

inline int64_t WallClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace netsession::recording
