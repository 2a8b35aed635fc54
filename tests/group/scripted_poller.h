// A poller for tests over the scripted fake platform: the test says which sockets are ready,
// and a wait that finds none passes its whole time-out on the fake clock at once.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "group/loop_pieces.h"
#include "platform/fake.h"

namespace netsession::group::test {

class ScriptedPoller final : public Poller {
 public:
  struct Watched {
    int interest;
    uint64_t token;
  };

  std::map<int32_t, Watched> watched;
  // Level-triggered like the real ones: reported by every wait while set, as far as the
  // watched interest goes; kReadable | kWritable stands for an error or hang-up.
  std::map<int32_t, int> ready;
  std::vector<int32_t> waits;  // the time-out of every wait, in order
  int changes = 0;             // Watch and Forget calls: each a system call in a real poller

  bool Watch(int32_t socket, int interest, uint64_t token) override {
    ++changes;
    watched[socket] = {interest, token};
    return true;
  }

  void Forget(int32_t socket) override {
    ++changes;
    watched.erase(socket);
  }

  int32_t Wait(int32_t timeoutMs, PollerEvent* events, int32_t capacity) override {
    waits.push_back(timeoutMs);
    int32_t count = 0;
    for (const auto& [socket, bits] : ready) {
      const auto found = watched.find(socket);
      if (found == watched.end() || count == capacity) continue;
      const bool failure = bits == (kReadable | kWritable);
      const int reported = failure ? bits : bits & found->second.interest;
      if (reported != 0) events[count++] = {found->second.token, reported};
    }
    if (count == 0 && timeoutMs > 0) fake::AdvanceMilliseconds(static_cast<uint64_t>(timeoutMs));
    return count;
  }

  int32_t Descriptor() const override { return -1; }

  int InterestIn(int32_t socket) const {
    const auto found = watched.find(socket);
    return found == watched.end() ? -1 : found->second.interest;
  }
};

}  // namespace netsession::group::test
