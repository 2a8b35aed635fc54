// Platforms without epoll wait with poll.
#include "event_loop/poller.h"

namespace netsession::event_loop {

std::unique_ptr<Poller> MakeDefaultPoller() {
  return MakePollPoller();
}

}  // namespace netsession::event_loop
