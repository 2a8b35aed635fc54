// Which fault strikes after how many messages, and how far a batch may run before it.
#include "fault_schedule.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using devsim::FaultAction;
using devsim::Faults;
using devsim::FaultSchedule;

// Table-driven checks of `FaultSchedule`, which is built from a `Faults` value and asked by
// message count what to do. `ActionAt` gives the fault in force once that many messages are sent,
// `MessagesBeforeAction` how many more may go before the next threshold. `UnknownKindAfter` is a
// separate periodic question. kNever is the distance when no threshold lies ahead.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

TEST(FaultSchedule, TheEarliestFaultStrikesAndTiesGoToTheHarsherOne) {
  const auto faults = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  const struct {
    const char* name;
    Faults faults;
    uint64_t sent;
    FaultAction expected;
    // Counts only to thresholds at or ahead of `sent`; passed ones drop out. With stall at 2,
    // close at 4 and 3 sent, the stall is in force and the distance is 4 - 3 = 1.
    uint64_t before;  // MessagesBeforeAction(sent)
  } cases[] = {
      {"no faults", Faults{}, 5, FaultAction::kNone, kNever},
      {"close before its count", faults([](Faults& f) { f.closeAfter = 3; }), 2, FaultAction::kNone,
       1},
      {"close at its count", faults([](Faults& f) { f.closeAfter = 3; }), 3, FaultAction::kClose,
       0},
      {"past its count still strikes", faults([](Faults& f) { f.closeAfter = 3; }), 7,
       FaultAction::kClose, kNever},
      {"at accept", faults([](Faults& f) { f.resetAfter = 0; }), 0, FaultAction::kReset, 0},
      {"stall first, close later", faults([](Faults& f) {
         f.stallAfter = 2;
         f.closeAfter = 4;
       }),
       3, FaultAction::kStall, 1},
      {"reset beats close on a tie", faults([](Faults& f) {
         f.closeAfter = 4;
         f.resetAfter = 4;
       }),
       4, FaultAction::kReset, 0},
      {"oversized beats stall on a tie", faults([](Faults& f) {
         f.oversizedAfter = 1;
         f.stallAfter = 1;
       }),
       1, FaultAction::kOversized, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FaultSchedule schedule(c.faults);
    EXPECT_EQ(schedule.ActionAt(c.sent), c.expected);
    EXPECT_EQ(schedule.MessagesBeforeAction(c.sent), c.before);
  }
}

TEST(FaultSchedule, UnknownKindsFollowEveryNthMessage) {
  Faults f;
  f.unknownKindEvery = 3;
  const FaultSchedule schedule(f);
  std::vector<uint64_t> after;
  // Starts at 0 because 0 is a multiple of 3 too, yet must not trigger an insertion.
  for (uint64_t regular = 0; regular <= 10; ++regular) {
    if (schedule.UnknownKindAfter(regular)) after.push_back(regular);
  }
  EXPECT_EQ(after, (std::vector<uint64_t>{3, 6, 9}));
  EXPECT_FALSE(FaultSchedule(Faults{}).UnknownKindAfter(3));
}

}  // namespace
