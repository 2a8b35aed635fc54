/*
 * Compares each message's group id with those already seen, so Observe needs messages in recorded
 * order.
 */
#include "recording/group_tracker.h"

#include "recording/message_kind.h"

namespace netsession::recording {

GroupStep GroupTracker::Observe(const recording::Record& record) {
  GroupStep step;
  if (recording::IsLoginReply(record.message)) {
    current_.reset();
    ended_.clear();
    return step;
  }
  step.group = recording::VideoGroupId(record.message);
  // Messages without a group leave the current one running: ids 7, none, 7, 8, 7 start groups at
  // the first 7, the 8 and the last 7, which returns.
  if (!step.group || step.group == current_) return step;
  step.starts = true;
  step.returns = ended_.count(*step.group) != 0;
  if (current_) ended_.insert(*current_);
  current_ = step.group;
  return step;
}

}  // namespace netsession::recording
