// The Linux poller: one epoll instance, level-triggered, so a round costs what is ready.
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <ctime>

#include "poller.h"

namespace devsim {

namespace {

// Sockets reported by one wait; the rest stay ready for the next (level-triggered).
constexpr int kEventsPerWait = 1024;

// Both conversions below walk this one table, so a flag missing from it is silently dropped in
// either direction.
constexpr struct {
  short poll;
  uint32_t epoll;
} kBits[] = {{POLLIN, EPOLLIN},
             {POLLOUT, EPOLLOUT},
             {POLLRDHUP, EPOLLRDHUP},
             {POLLHUP, EPOLLHUP},
             {POLLERR, EPOLLERR}};

uint32_t ToEpoll(short events) {
  uint32_t bits = 0;
  for (const auto& bit : kBits) {
    if ((events & bit.poll) != 0) bits |= bit.epoll;
  }
  return bits;
}

short ToPoll(uint32_t events) {
  short bits = 0;
  for (const auto& bit : kBits) {
    if ((events & bit.epoll) != 0) bits = static_cast<short>(bits | bit.poll);
  }
  return bits;
}

class EpollPoller final : public Poller {
 public:
  explicit EpollPoller(int epollFd) : epollFd_(epollFd) {}
  ~EpollPoller() override { close(epollFd_); }
  EpollPoller(const EpollPoller&) = delete;
  EpollPoller& operator=(const EpollPoller&) = delete;

  bool Add(int fd, uint64_t token, short interest) override {
    return Control(EPOLL_CTL_ADD, fd, token, interest);
  }

  bool Change(int fd, uint64_t token, short interest) override {
    return Control(EPOLL_CTL_MOD, fd, token, interest);
  }

  // The result is ignored, so removing a descriptor that is not registered does nothing. Older
  // kernels demand a non-null event even for a delete, though they never read it.
  void Remove(int fd) override {
    epoll_event unused{};
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &unused);
  }

  // Each result carries the token from the descriptor's Add or latest Change. A failed or
  // interrupted wait gives a count of -1, the loop then runs zero times, and `ready` stays empty.
  void Wait(std::chrono::nanoseconds timeout, std::vector<Readiness>& ready) override {
    ready.clear();
    const int count = WaitForEvents(timeout);
    for (int i = 0; i < count; ++i) {
      ready.push_back(Readiness{events_[i].data.u64, ToPoll(events_[i].events)});
    }
  }

 private:
  // To the nanosecond where the kernel has epoll_pwait2 (5.11 on), so that timed streams
  // leave on time rather than up to a millisecond late; in whole milliseconds elsewhere.
  int WaitForEvents(std::chrono::nanoseconds timeout) {
    if (precise_) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
      // 1,500,000,000 ns becomes 1 s and 500,000,000 ns, since the nanosecond part must stay below
      // one second. A negative timeout passes a null limit, which waits until something is ready.
      const timespec limit{static_cast<time_t>(seconds.count()),
                           static_cast<long>((timeout - seconds).count())};
      const timespec* limitOrNone = timeout < std::chrono::nanoseconds::zero() ? nullptr : &limit;
      const int count =
          epoll_pwait2(epollFd_, events_.data(), kEventsPerWait, limitOrNone, nullptr);
      // Only ENOSYS falls through to epoll_wait, and clearing precise_ spares later rounds the
      // failing call. Other errors, such as EINTR, return as -1.
      if (count >= 0 || errno != ENOSYS) return count;
      precise_ = false;
    }
    return epoll_wait(epollFd_, events_.data(), kEventsPerWait, CeilMilliseconds(timeout));
  }

  // A modify replaces the whole mask and the token, so Change needs the full interest and not just
  // a difference. The kernel reports EPOLLERR and EPOLLHUP even when they were not asked for.
  bool Control(int operation, int fd, uint64_t token, short interest) {
    epoll_event event{};
    event.events = ToEpoll(interest);
    event.data.u64 = token;
    return epoll_ctl(epollFd_, operation, fd, &event) == 0;
  }

  // Owned from construction and closed by the destructor; the deleted copies prevent a second
  // close.
  int epollFd_;
  bool precise_ = true;
  std::array<epoll_event, static_cast<size_t>(kEventsPerWait)> events_{};
};

}  // namespace

std::unique_ptr<Poller> MakeEpollPoller() {
  const int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<EpollPoller>(fd);
}

}  // namespace devsim
