// What a session needs before its next Process call can do anything, read from its state
// and timers: whether it can run at once, which socket events it waits for, and when its
// next timer passes.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession::group {

struct SessionNeeds {
  bool now = false;  // the next step needs no socket event
  int interest = 0;  // kReadable | kWritable on the session's socket
  uint64_t timerMs;  // when Process must run at the latest; kNoTimer when never
};

// The library's timers hold whole seconds T of the timers' clock and pass once the clock
// reads more than T seconds: at millisecond (T + 1) * 1000.
uint64_t TimerPassesAtMs(uint32_t seconds);

SessionNeeds NeedsOf(const NetSession* session);

}  // namespace netsession::group
