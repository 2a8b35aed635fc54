// The clock that the CLI's pacing units are written against. They take the current time as
// an argument and never read a clock themselves, so tests drive them with made-up times.
#pragma once

#include <chrono>

namespace netsession::cli {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Duration = SteadyClock::duration;

using Milliseconds = std::chrono::milliseconds;
using Seconds = std::chrono::seconds;

inline double ToSeconds(Duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace netsession::cli
