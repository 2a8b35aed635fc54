/*
 * Rounds a nanosecond timeout up to whole milliseconds so that WaitPrecisely can pass it to Wait.
 */
#include "event_loop/poller.h"

#include <algorithm>
#include <limits>

namespace netsession::event_loop {

int32_t CeilMilliseconds(std::chrono::nanoseconds timeout) {
  if (timeout < std::chrono::nanoseconds::zero()) return -1;
  // Rounding up turns 1 ns into 1 ms, not 0; results beyond int32_t are capped.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

int32_t Poller::WaitPrecisely(std::chrono::nanoseconds timeout, PollerEvent* events,
                              int32_t capacity) {
  return Wait(CeilMilliseconds(timeout), events, capacity);
}

}  // namespace netsession::event_loop
