// Where segments begin and end. A segment begins with the first video message of a frame
// group, so that it plays on its own; it ends at the first group start after it has lasted
// its duration or reached its size. A device that never starts a new group is cut at the hard
// caps instead, at a message boundary. The policy sees every message the device sends while
// recording and decides alone; the writer thread carries out its decisions in order.
#pragma once

#include <cstdint>

#include "config.h"

namespace netsession::recorder {

struct MessageInfo {
  bool video = false;
  bool groupStart = false;    // a video message whose group id differs from the one before
  uint64_t steadyMicros = 0;  // a monotonic reading: wall-clock jumps do not stretch segments
  uint64_t bytes = 0;         // what the message adds to the segment file
};

struct SegmentStep {
  bool close = false;  // close the open segment first
  bool open = false;   // then open a new one
  bool write = false;  // then write the message into the open segment
};

class SegmentPolicy {
 public:
  explicit SegmentPolicy(SegmentLimits limits) : limits_(limits) {}

  SegmentStep Next(const MessageInfo& message);
  // The segment is gone (closed after a disconnect, abandoned after a disk error, or
  // recording paused): the next segment starts at a group start.
  void Reset() { open_ = false; }
  // Closes the open segment on purpose (shutdown, reload): true when one was open.
  bool Close();

  bool open() const { return open_; }

 private:
  bool DueAtGroupStart(const MessageInfo& message) const;
  bool OverHardCap(const MessageInfo& message) const;
  void Begin(const MessageInfo& message);

  SegmentLimits limits_;
  bool open_ = false;
  uint64_t startMicros_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace netsession::recorder
