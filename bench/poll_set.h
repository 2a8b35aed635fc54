// One poll over many descriptors, for the loops that wait on every connection at once.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

namespace bench {

class PollSet {
 public:
  void Resize(size_t count) { entries_.assign(count, pollfd{-1, POLLIN, 0}); }
  void Set(size_t index, int fd) { entries_[index].fd = fd; }
  // poll's result: the number of ready descriptors, 0 on time-out, -1 on failure.
  int Wait(int timeoutMilliseconds) {
    return poll(entries_.data(), entries_.size(), timeoutMilliseconds);
  }
  // Readable, or in a state (error, hang-up) that the next receive will report.
  bool Ready(size_t index) const { return entries_[index].revents != 0; }

 private:
  std::vector<pollfd> entries_;
};

}  // namespace bench
