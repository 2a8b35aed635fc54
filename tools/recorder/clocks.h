// The clocks the recorder reads: the monotonic one for durations and as the base of receive
// times, the wall clock to anchor them and to age segments. Tests give their own.
#pragma once

#include <cstdint>
#include <functional>

#include "recording/wall_clock.h"
#include "steady_clock.h"

namespace netsession::recorder {

struct Clocks {
  std::function<uint64_t()> steadyMicros = SteadyMicros;
  std::function<int64_t()> wallMicros = recording::WallClockMicros;
};

}  // namespace netsession::recorder
