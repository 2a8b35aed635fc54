// Follows the frame groups of a recording's video messages: where each group starts, and a
// group id that comes back after another group began, which no device sends within one
// connection. A login reply starts a new connection, whose ids may start again.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "recording/record.h"

namespace netsession::recording {

struct GroupStep {
  std::optional<uint32_t> group;  // the video message's group id; nothing for other messages
  bool starts = false;            // the first message of its group
  bool returns = false;           // its group had ended earlier in this connection
};

class GroupTracker {
 public:
  GroupStep Observe(const recording::Record& record);

 private:
  std::optional<uint32_t> current_;
  std::set<uint32_t> ended_;
};

}  // namespace netsession::recording
