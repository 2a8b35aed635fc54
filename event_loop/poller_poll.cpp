// The poller over poll (WSAPoll on Windows), for platforms without epoll: the interest set is
// an array that every wait hands to the kernel whole. There is no descriptor for foreign loops.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <errno.h>
#include <poll.h>
#endif

#include <unordered_map>
#include <vector>

#include "event_loop/poller.h"

namespace netsession::event_loop {
namespace {

#ifdef _WIN32
using PollEntry = WSAPOLLFD;

// Socket handles travel as 32-bit numbers, as the platform layer keeps them.
SOCKET EntrySocket(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

int32_t SocketNumber(SOCKET socket) {
  return static_cast<int32_t>(socket);
}

// WSAPoll refuses an empty array, where poll would just sleep; nothing interrupts it.
int32_t PollEntries(std::vector<PollEntry>& entries, int32_t timeoutMs) {
  if (entries.empty()) {
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  return WSAPoll(entries.data(), static_cast<ULONG>(entries.size()),
                 timeoutMs < 0 ? -1 : timeoutMs);
}

bool Interrupted() {
  return false;
}
#else
using PollEntry = pollfd;

int EntrySocket(int32_t socket) {
  return socket;
}

int32_t SocketNumber(int socket) {
  return socket;
}

int32_t PollEntries(std::vector<PollEntry>& entries, int32_t timeoutMs) {
  return poll(entries.data(), entries.size(), timeoutMs < 0 ? -1 : timeoutMs);
}

bool Interrupted() {
  return errno == EINTR;
}
#endif

// The peer's orderly end, where poll tells it apart from data (Linux); elsewhere poll reports
// POLLHUP once the stream has ended, asked or not.
#ifdef POLLRDHUP
constexpr short kPeerEnded = POLLRDHUP;
#else
constexpr short kPeerEnded = 0;
#endif

short PollInterest(int interest) {
  short bits = 0;
  if ((interest & kReadable) != 0) bits = static_cast<short>(bits | POLLIN | kPeerEnded);
  if ((interest & kWritable) != 0) bits = static_cast<short>(bits | POLLOUT);
  if ((interest & kHungUp) != 0) bits = static_cast<short>(bits | kPeerEnded);
  return bits;
}

int Readiness(short bits) {
  int ready = 0;
  if ((bits & (POLLIN | kPeerEnded | POLLERR | POLLHUP | POLLNVAL)) != 0) ready |= kReadable;
  if ((bits & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0) ready |= kWritable;
  if ((bits & (kPeerEnded | POLLERR | POLLHUP | POLLNVAL)) != 0) ready |= kHungUp;
  return ready;
}

class PollPoller final : public Poller {
 public:
  bool Watch(int32_t socket, int interest, uint64_t token) override {
    auto [entry, added] = indexOf_.try_emplace(socket, entries_.size());
    if (added) {
      entries_.push_back({EntrySocket(socket), 0, 0});
      tokens_.push_back(0);
    }
    entries_[entry->second].events = PollInterest(interest);
    tokens_[entry->second] = token;
    return true;
  }

  void Forget(int32_t socket) override {
    const auto found = indexOf_.find(socket);
    if (found == indexOf_.end()) return;
    const size_t index = found->second;
    indexOf_.erase(found);
    // The last entry takes the freed place, so the array stays dense.
    if (index + 1 != entries_.size()) {
      entries_[index] = entries_.back();
      tokens_[index] = tokens_.back();
      indexOf_[SocketNumber(entries_[index].fd)] = index;
    }
    entries_.pop_back();
    tokens_.pop_back();
  }

  int32_t Wait(int32_t timeoutMs, PollerEvent* events, int32_t capacity) override {
    const int32_t count = PollEntries(entries_, timeoutMs);
    if (count < 0) return Interrupted() ? 0 : -1;
    // The scan starts where the last one stopped, so sockets past `capacity` ready ones get
    // their turn in the next wait.
    int32_t filled = 0;
    const size_t size = entries_.size();
    for (size_t step = 0; step < size && filled < capacity; ++step) {
      const size_t i = (scanStart_ + step) % size;
      if (entries_[i].revents == 0) continue;
      events[filled++] = {tokens_[i], Readiness(entries_[i].revents)};
      if (filled == capacity) scanStart_ = (i + 1) % size;
    }
    return filled;
  }

  int32_t Descriptor() const override { return -1; }

 private:
  std::vector<PollEntry> entries_;
  std::vector<uint64_t> tokens_;
  std::unordered_map<int32_t, size_t> indexOf_;
  size_t scanStart_ = 0;
};

}  // namespace

std::unique_ptr<Poller> MakePollPoller() {
  return std::make_unique<PollPoller>();
}

}  // namespace netsession::event_loop
