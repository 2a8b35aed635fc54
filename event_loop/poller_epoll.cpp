// The poller over Linux epoll: the kernel keeps the interest set, so a wait costs what the
// ready sockets cost, and the epoll descriptor itself serves foreign event loops.
#include <errno.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef SYS_epoll_pwait2
#include <linux/time_types.h>
#endif

#include <array>
#include <new>
#include <vector>

#include "event_loop/poller.h"

namespace netsession::event_loop {
namespace {

uint32_t EpollInterest(int interest) {
  uint32_t bits = 0;
  if ((interest & kReadable) != 0) bits |= EPOLLIN | EPOLLRDHUP;
  if ((interest & kWritable) != 0) bits |= EPOLLOUT;
  if ((interest & kHungUp) != 0) bits |= EPOLLRDHUP;
  return bits;
}

int Readiness(uint32_t bits) {
  int ready = 0;
  if ((bits & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) ready |= kReadable;
  if ((bits & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) ready |= kWritable;
  if ((bits & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) ready |= kHungUp;
  return ready;
}

class EpollPoller final : public Poller {
 public:
  explicit EpollPoller(int descriptor) : descriptor_(descriptor) {}
  ~EpollPoller() override { close(descriptor_); }
  EpollPoller(const EpollPoller&) = delete;
  EpollPoller& operator=(const EpollPoller&) = delete;

  bool Watch(int32_t socket, int interest, uint64_t token) override {
    epoll_event event{};
    event.events = EpollInterest(interest);
    event.data.u64 = token;
    if (socket < 0) return false;
    // What this poller registered goes first, the other call only when the kernel disagrees:
    // a closed socket leaves the set on its own, and its number may come back as a new one.
    const bool known = IsRegistered(socket);
    const int first = known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    const int second = known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    const int refusal = known ? ENOENT : EEXIST;
    const bool watched = epoll_ctl(descriptor_, first, socket, &event) == 0 ||
                         (errno == refusal && epoll_ctl(descriptor_, second, socket, &event) == 0);
    SetRegistered(socket, watched);
    return watched;
  }

  void Forget(int32_t socket) override {
    epoll_event unused{};
    epoll_ctl(descriptor_, EPOLL_CTL_DEL, socket, &unused);
    if (socket >= 0) SetRegistered(socket, false);
  }

  int32_t Wait(int32_t timeoutMs, PollerEvent* events, int32_t capacity) override {
    const int count =
        epoll_wait(descriptor_, buffer_.data(), Wanted(capacity), timeoutMs < 0 ? -1 : timeoutMs);
    return Report(count, events);
  }

  int32_t WaitPrecisely(std::chrono::nanoseconds timeout, PollerEvent* events,
                        int32_t capacity) override {
#ifdef SYS_epoll_pwait2
    // Through syscall(), so that the libraries ask no newer C library than they do without it.
    if (precise_) {
      const auto seconds = std::chrono::floor<std::chrono::seconds>(timeout);
      const __kernel_timespec limit{seconds.count(), (timeout - seconds).count()};
      const __kernel_timespec* limitOrNone = timeout.count() < 0 ? nullptr : &limit;
      const auto count = syscall(SYS_epoll_pwait2, descriptor_, buffer_.data(), Wanted(capacity),
                                 limitOrNone, nullptr, 0);
      if (count >= 0 || errno != ENOSYS) return Report(static_cast<int>(count), events);
      precise_ = false;  // a kernel before 5.11
    }
#endif
    return Poller::WaitPrecisely(timeout, events, capacity);
  }

  int32_t Descriptor() const override {
    return descriptor_;
  }

 private:
  static int Wanted(int32_t capacity) {
    return capacity < kMaxEventsPerWait ? capacity : kMaxEventsPerWait;
  }

  int32_t Report(int count, PollerEvent* events) const {
    if (count < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) {
      events[i] = {buffer_[i].data.u64, Readiness(buffer_[i].events)};
    }
    return count;
  }

  bool IsRegistered(int32_t socket) const {
    return static_cast<size_t>(socket) < registered_.size() && registered_[socket];
  }

  void SetRegistered(int32_t socket, bool registered) {
    const auto index = static_cast<size_t>(socket);
    if (index >= registered_.size()) {
      if (!registered) return;
      try {
        registered_.resize(index + 1);
      } catch (const std::bad_alloc&) {
        return;  // unremembered, the socket's next Watch costs the refused call again
      }
    }
    registered_[index] = registered;
  }

  int descriptor_;
  // By socket number: whether the last Watch registered it, so a socket the group takes back
  // (a session removed and added again) costs one call, not a refused change and an add.
  std::vector<bool> registered_;
  bool precise_ = true;  // the kernel has epoll_pwait2
  std::array<epoll_event, kMaxEventsPerWait> buffer_{};
};

}  // namespace

std::unique_ptr<Poller> MakeEpollPoller() {
  const int descriptor = epoll_create1(EPOLL_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return std::make_unique<EpollPoller>(descriptor);
}

std::unique_ptr<Poller> MakeDefaultPoller() {
  return MakeEpollPoller();
}

}  // namespace netsession::event_loop
