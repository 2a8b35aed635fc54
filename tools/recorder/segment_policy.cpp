/*
 * Decides for each message whether to close, open and write, from the open segment's start time
 * and the bytes counted so far. While no segment is open, messages are passed over until a video
 * group start.
 */
#include "segment_policy.h"

namespace netsession::recorder {
namespace {

uint64_t Micros(double seconds) {
  return static_cast<uint64_t>(seconds * 1e6);
}

}  // namespace

bool SegmentPolicy::DueAtGroupStart(const MessageInfo& message) const {
  return message.video && message.groupStart &&
         (message.steadyMicros - startMicros_ >= Micros(limits_.maxSeconds) ||
          bytes_ >= limits_.maxBytes);
}

// Counts the coming message too, so the cut falls before the one that would exceed the byte cap.
bool SegmentPolicy::OverHardCap(const MessageInfo& message) const {
  return message.steadyMicros - startMicros_ >= Micros(limits_.hardCapSeconds) ||
         bytes_ + message.bytes > limits_.hardCapBytes;
}

void SegmentPolicy::Begin(const MessageInfo& message) {
  open_ = true;
  startMicros_ = message.steadyMicros;
  bytes_ = 0;
}

SegmentStep SegmentPolicy::Next(const MessageInfo& message) {
  SegmentStep step;
  if (!open_) {
    if (!message.video || !message.groupStart) return step;
    step.open = true;
  } else if (DueAtGroupStart(message) || (bytes_ > 0 && OverHardCap(message))) {
    // A cut at a hard cap opens the next segment with this very message, even in mid-group.
    step.close = true;
    step.open = true;
  }
  if (step.open) Begin(message);
  step.write = true;
  bytes_ += message.bytes;
  return step;
}

bool SegmentPolicy::Close() {
  const bool wasOpen = open_;
  open_ = false;
  return wasOpen;
}

}  // namespace netsession::recorder
