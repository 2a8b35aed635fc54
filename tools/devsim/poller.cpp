/*
 * Picks the poller and converts its time-outs; epoll is tried first, with poll() as the fallback.
 */
#include "poller.h"

#include <algorithm>
#include <limits>

namespace devsim {

int CeilMilliseconds(std::chrono::nanoseconds timeout) {
  if (timeout < std::chrono::nanoseconds::zero()) return -1;
  // 1.2 ms becomes 2, while zero stays 0 and does not block.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

std::unique_ptr<Poller> MakePoller() {
#ifdef __linux__
  if (auto epoll = MakeEpollPoller()) return epoll;
#endif
  return MakePollPoller();
}

}  // namespace devsim
