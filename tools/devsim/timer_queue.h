// When connections next have something due, earliest first, so that a round visits only the
// connections whose time has come. Entries are hints: the owner keeps each connection's
// current due time and ignores entries that no longer match it.
#pragma once

#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

#include "stream_clock.h"

namespace devsim {

class TimerQueue {
 public:
  struct Entry {
    Clock::time_point when;
    uint64_t id;
  };

  void Schedule(Clock::time_point when, uint64_t id) { heap_.push(Entry{when, id}); }
  std::optional<Clock::time_point> Earliest() const;
  // Takes every entry due by `now` off the queue and appends it to `due`, earliest first.
  void PopDue(Clock::time_point now, std::vector<Entry>& due);
  void Clear() { heap_ = {}; }

 private:
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return a.when > b.when; }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
};

}  // namespace devsim
