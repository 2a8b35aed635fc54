// The fleet thread's hand-off to the recording loop: which devices to start or stop
// recording. The loop takes what is queued each turn; neither side waits for the other
// longer than a push or a swap.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace netsession::recorder {

struct OwnershipChange {
  std::string device;
  bool record = false;  // start recording it, else stop
};

class OwnershipQueue {
 public:
  void Push(OwnershipChange change) {
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(change));
  }

  std::vector<OwnershipChange> Take() {
    std::vector<OwnershipChange> changes;
    std::lock_guard lock(mutex_);
    changes.swap(changes_);
    return changes;
  }

 private:
  std::mutex mutex_;
  std::vector<OwnershipChange> changes_;
};

}  // namespace netsession::recorder
