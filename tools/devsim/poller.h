// Readiness of many sockets for the simulator's loop: epoll where the system has it, so that a
// round costs what is ready rather than what is open, and poll() elsewhere. Both are
// level-triggered: a socket is reported again until what made it ready has been dealt with.
// Interest and readiness are poll()'s bits: POLLIN, POLLOUT and POLLRDHUP where it exists in
// the interest; POLLHUP and POLLERR are always reported.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace devsim {

struct Readiness {
  uint64_t token;
  short events;
};

class Poller {
 public:
  virtual ~Poller() = default;

  // Watches `fd` for `interest`, reported as `token`. False, with errno set, on failure.
  virtual bool Add(int fd, uint64_t token, short interest) = 0;
  virtual bool Change(int fd, uint64_t token, short interest) = 0;
  // Stops watching `fd`; called before the socket is closed.
  virtual void Remove(int fd) = 0;
  // Waits up to `timeout` (negative: no limit) and replaces `ready` with the sockets that are
  // ready. An interrupted or failed wait leaves `ready` empty. Where the system waits in
  // whole milliseconds, a time-out is rounded up, never down: a timer is never met early.
  virtual void Wait(std::chrono::nanoseconds timeout, std::vector<Readiness>& ready) = 0;
};

// The best this system offers: epoll on Linux unless the kernel refuses one, poll() elsewhere.
std::unique_ptr<Poller> MakePoller();

// A time-out as poll() and epoll_wait() take it: whole milliseconds, rounded up; -1 for none.
int CeilMilliseconds(std::chrono::nanoseconds timeout);
std::unique_ptr<Poller> MakePollPoller();
#ifdef __linux__
// Null when the kernel cannot make an epoll instance.
std::unique_ptr<Poller> MakeEpollPoller();
#endif

}  // namespace devsim
