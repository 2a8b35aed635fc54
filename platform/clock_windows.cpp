// The clocks over Windows. The tick count runs from boot, never jumps with the wall clock,
// and its 64 bits do not wrap; the calendar clock only seeds what must vary per run.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <ctime>

#include "platform/platform.h"

namespace netsession::platform {

uint64_t NowMilliseconds() {
  return GetTickCount64();
}

uint32_t CalendarSeconds() {
  return static_cast<uint32_t>(std::time(nullptr));
}

}  // namespace netsession::platform
