/*
 * Keeps due times in a heap; PopDue also takes an entry due exactly at `now` and leaves later
 * ones.
 */
#include "timer_queue.h"

namespace devsim {

std::optional<Clock::time_point> TimerQueue::Earliest() const {
  if (heap_.empty()) return std::nullopt;
  return heap_.top().when;
}

void TimerQueue::PopDue(Clock::time_point now, std::vector<Entry>& due) {
  while (!heap_.empty() && heap_.top().when <= now) {
    due.push_back(heap_.top());
    heap_.pop();
  }
}

}  // namespace devsim
