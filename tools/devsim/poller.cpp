#include "poller.h"

namespace devsim {

std::unique_ptr<Poller> MakePoller() {
#ifdef __linux__
  if (auto epoll = MakeEpollPoller()) return epoll;
#endif
  return MakePollPoller();
}

}  // namespace devsim
