/*
 * Turns the configured fault counts into decisions based on the connection's message count that
 * the caller passes in. ActionAt looks back at counts already reached, while MessagesBeforeAction
 * looks ahead to the nearest one. A count equal to `sent` belongs to both: the action is due and
 * the distance is 0.
 */
#include "fault_schedule.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace devsim {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// The counted faults, harshest first, so that it wins a tie.
std::array<std::pair<std::optional<uint32_t>, FaultAction>, 4> CountedFaults(const Faults& f) {
  return {{{f.resetAfter, FaultAction::kReset},
           {f.closeAfter, FaultAction::kClose},
           {f.oversizedAfter, FaultAction::kOversized},
           {f.stallAfter, FaultAction::kStall}}};
}

}  // namespace

FaultAction FaultSchedule::ActionAt(uint64_t sent) const {
  FaultAction action = FaultAction::kNone;
  uint64_t earliest = kNever;
  for (const auto& [after, kind] : CountedFaults(faults_)) {
    // The strict comparison keeps the first table entry on a tie: closeAfter 5 and resetAfter 5
    // give kReset.
    if (after.has_value() && *after <= sent && *after < earliest) {
      earliest = *after;
      action = kind;
    }
  }
  return action;
}

bool FaultSchedule::UnknownKindAfter(uint64_t regular) const {
  return faults_.unknownKindEvery != 0 && regular != 0 && regular % faults_.unknownKindEvery == 0;
}

uint64_t FaultSchedule::MessagesBeforeAction(uint64_t sent) const {
  uint64_t remaining = kNever;
  for (const auto& [after, kind] : CountedFaults(faults_)) {
    // Passed counts are skipped because the unsigned subtraction would wrap. With closeAfter 10,
    // `sent` 7 leaves 3.
    if (after.has_value() && *after >= sent) remaining = std::min(remaining, *after - sent);
  }
  return remaining;
}

}  // namespace devsim
