// The portable poller: one poll() over every watched socket, so a round costs what is open.
#include <cerrno>
#include <unordered_map>

#include "poller.h"

namespace devsim {

namespace {

class PollPoller final : public Poller {
 public:
  bool Add(int fd, uint64_t token, short interest) override {
    if (!slots_.emplace(fd, entries_.size()).second) {
      errno = EEXIST;
      return false;
    }
    entries_.push_back(pollfd{fd, interest, 0});
    tokens_.push_back(token);
    return true;
  }

  bool Change(int fd, uint64_t token, short interest) override {
    const auto slot = slots_.find(fd);
    if (slot == slots_.end()) {
      errno = ENOENT;
      return false;
    }
    entries_[slot->second].events = interest;
    tokens_[slot->second] = token;
    return true;
  }

  void Remove(int fd) override {
    const auto slot = slots_.find(fd);
    if (slot == slots_.end()) return;
    // The last entry takes the freed place, so the arrays stay dense.
    const size_t freed = slot->second;
    slots_.erase(slot);
    if (freed + 1 != entries_.size()) {
      entries_[freed] = entries_.back();
      tokens_[freed] = tokens_.back();
      slots_[entries_[freed].fd] = freed;
    }
    entries_.pop_back();
    tokens_.pop_back();
  }

  void Wait(std::chrono::nanoseconds timeout, std::vector<Readiness>& ready) override {
    ready.clear();
    if (poll(entries_.data(), entries_.size(), CeilMilliseconds(timeout)) <= 0) return;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].revents != 0) ready.push_back(Readiness{tokens_[i], entries_[i].revents});
    }
  }

 private:
  std::vector<pollfd> entries_;
  std::vector<uint64_t> tokens_;
  std::unordered_map<int, size_t> slots_;  // descriptor to its index in entries_
};

}  // namespace

std::unique_ptr<Poller> MakePollPoller() {
  return std::make_unique<PollPoller>();
}

}  // namespace devsim
