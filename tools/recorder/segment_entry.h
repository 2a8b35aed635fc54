// A closed segment's index entry from what its records hold.
#pragma once

#include <string>

#include "recording/summary.h"
#include "segment_index.h"

namespace netsession::recorder {

inline IndexEntry EntryOf(const std::string& name, const recording::Summary& summary,
                          uint64_t bytes) {
  return {name,
          summary.firstMicros,
          summary.lastMicros,
          summary.firstGroupId,
          summary.lastGroupId,
          summary.videoFrames,
          bytes};
}

}  // namespace netsession::recorder
