// The simulator's counters, updated by its loop and read from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "devsim.h"

namespace devsim {

class StatsRecorder {
 public:
  template <typename Change>
  void Update(Change change) {
    std::lock_guard lock(mutex_);
    change(stats_);
  }

  Stats Snapshot() const {
    std::lock_guard lock(mutex_);
    return stats_;
  }

 private:
  mutable std::mutex mutex_;
  Stats stats_;
};

// Appends to a stats list unless it is full.
template <typename T>
void AppendBounded(std::vector<T>& list, T entry) {
  if (list.size() < kStatsListLimit) list.push_back(std::move(entry));
}

}  // namespace devsim
