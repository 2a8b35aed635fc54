// When the configured faults strike on a connection, decided from its count of messages sent.
#pragma once

#include <cstdint>

#include "devsim.h"

namespace devsim {

enum class FaultAction { kNone, kStall, kClose, kReset, kOversized };

class FaultSchedule {
 public:
  explicit FaultSchedule(const Faults& faults) : faults_(faults) {}

  // What the connection does once `sent` messages have been queued on it (0 at accept): the
  // fault with the lowest count not above `sent`; on a tie the harsher one. Each connection
  // acts on it once, since it then queues nothing more.
  FaultAction ActionAt(uint64_t sent) const;
  // Whether a message of an unknown kind follows the `regular`-th ordinary message.
  bool UnknownKindAfter(uint64_t regular) const;
  // How many more messages may be queued before ActionAt() strikes (a batch of sends must
  // not run past it); UINT64_MAX when no fault lies ahead.
  uint64_t MessagesBeforeAction(uint64_t sent) const;

 private:
  Faults faults_;
};

}  // namespace devsim
