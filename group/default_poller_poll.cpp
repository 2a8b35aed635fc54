// Platforms without epoll wait with poll.
#include "group/poller.h"

namespace netsession::group {

std::unique_ptr<Poller> MakeDefaultPoller() {
  return MakePollPoller();
}

}  // namespace netsession::group
