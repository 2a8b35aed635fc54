#include "talk_schedule.h"

namespace netsession::cli {

int TalkSchedule::Due(TimePoint now, bool active) {
  if (!active) {
    running_ = false;
    return 0;
  }
  if (!running_) {
    running_ = true;
    next_ = now;
  }
  int due = 0;
  while (next_ <= now && due < kMaxBurst) {
    ++due;
    next_ += interval_;
  }
  // Behind by more than a burst: drop the backlog instead of sending it later.
  if (next_ <= now) next_ = now + interval_;
  return due;
}

}  // namespace netsession::cli
