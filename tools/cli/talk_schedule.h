// Timing of talk-back: one block every interval while talk can go out. Time spent offline or
// with talk off is not made up afterwards, and a late host sends at most a few blocks at
// once: the library keeps only four talk packets waiting and drops the oldest beyond that.
#pragma once

#include "pacing_clock.h"

namespace netsession::cli {

class TalkSchedule {
 public:
  static constexpr int kMaxBurst = 4;

  explicit TalkSchedule(Duration interval) : interval_(interval) {}

  // Blocks due at `now`. While `active` is false nothing is due and the schedule restarts
  // with a block at once when talk can go out again.
  int Due(TimePoint now, bool active);
  // The time of the next block while active.
  TimePoint NextDue() const { return next_; }

 private:
  Duration interval_;
  bool running_ = false;
  TimePoint next_{};
};

}  // namespace netsession::cli
