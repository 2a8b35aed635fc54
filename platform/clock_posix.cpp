// The clocks over POSIX. The coarse monotonic clock is enough for timers counted in seconds and
// costs a fraction of the precise one; the calendar clock only seeds what must vary per run.
#include <time.h>

#include "platform/platform.h"

namespace netsession::platform {

uint64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t CalendarSeconds() {
  return static_cast<uint32_t>(time(nullptr));
}

}  // namespace netsession::platform
