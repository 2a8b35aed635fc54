// Readiness of many sockets at once, behind one small interface: epoll on Linux, poll
// everywhere else (and on Linux too, for tests). Interest is level-triggered: a socket that
// stays ready is reported again by every Wait. The session group and the device simulator
// both run their loops on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace netsession::event_loop {

inline constexpr int kReadable = 1;
inline constexpr int kWritable = 2;
// In the interest: report the peer's end even without kReadable, for a loop that stopped
// reading and must still notice its peer going away. In readiness: the peer ended the stream
// or the socket failed, whether or not it was asked for.
inline constexpr int kHungUp = 4;

// Most events one Wait hands out; sockets beyond it stay ready and come with the next.
inline constexpr int32_t kMaxEventsPerWait = 512;

struct PollerEvent {
  uint64_t token;  // what Watch was given for the socket
  // kReadable | kWritable | kHungUp. An error or hang-up also counts as both readable and
  // writable, and the peer's orderly end as readable, as a read or write would not block.
  int ready;
};

class Poller {
 public:
  virtual ~Poller() = default;

  // Starts or changes the watch on a socket: `interest` is kReadable | kWritable | kHungUp (0
  // keeps it registered but quiet). A socket watched before is updated, token included. False
  // when the system refuses.
  virtual bool Watch(int32_t socket, int interest, uint64_t token) = 0;
  // Stops watching a socket; unknown or already closed sockets are ignored.
  virtual void Forget(int32_t socket) = 0;
  // Waits up to timeoutMs (negative: without limit) and fills at most `capacity` events
  // (at most kMaxEventsPerWait).
  // The number of events, 0 on time-out or interruption, -1 on failure.
  virtual int32_t Wait(int32_t timeoutMs, PollerEvent* events, int32_t capacity) = 0;
  // As Wait, to the nanosecond where the system can wait that precisely, for timers that must
  // leave on time; elsewhere rounded up to whole milliseconds, so a timer is never met early.
  virtual int32_t WaitPrecisely(std::chrono::nanoseconds timeout, PollerEvent* events,
                                int32_t capacity);
  // A descriptor readable while any watched socket is ready, or -1 where there is none.
  virtual int32_t Descriptor() const = 0;
};

// A time-out in whole milliseconds, rounded up; -1 for a negative one (no limit).
int32_t CeilMilliseconds(std::chrono::nanoseconds timeout);

// Null when the system refuses the resources.
std::unique_ptr<Poller> MakePollPoller();
// epoll on Linux, poll elsewhere.
std::unique_ptr<Poller> MakeDefaultPoller();
#if defined(__linux__)
std::unique_ptr<Poller> MakeEpollPoller();
#endif

}  // namespace netsession::event_loop
