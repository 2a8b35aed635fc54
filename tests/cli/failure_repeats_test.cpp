#include "failure_repeats.h"

#include <gtest/gtest.h>

#include <vector>

#include "netsession.h"

namespace netsession::cli {
namespace {

using Show = RepeatedFailures::Show;

constexpr NetSessionDiagnostics kNotFound{NETSESSION_STEP_NAME_LOOKUP, 11001, 0, 0};
constexpr NetSessionDiagnostics kTryAgain{NETSESSION_STEP_NAME_LOOKUP, 11002, 0, 0};
constexpr NetSessionDiagnostics kRefused{NETSESSION_STEP_CONNECT, 10061, 0, 0};

struct Step {
  uint32_t code;  // EVENT_NONE stands for any other event
  NetSessionDiagnostics diagnostics;
  Show show;
  int repeats;  // after the step
};

TEST(RepeatedFailures, ShowsAFailureOnceNotesItsFirstRepeatAndCountsTheRest) {
  const std::vector<Step> steps = {
      {EVENT_CONNECT_FAILED, kNotFound, Show::kEvent, 0},
      {EVENT_CONNECT_FAILED, kNotFound, Show::kNote, 1},
      {EVENT_CONNECT_FAILED, kNotFound, Show::kNothing, 2},
      {EVENT_CONNECT_FAILED, kNotFound, Show::kNothing, 3},
      // Another error of the same step is a change, and starts its own run.
      {EVENT_CONNECT_FAILED, kTryAgain, Show::kEvent, 0},
      {EVENT_CONNECT_FAILED, kTryAgain, Show::kNote, 1},
      // So is the same block reported by another event.
      {EVENT_DISCONNECTED, kTryAgain, Show::kEvent, 0},
      {EVENT_DISCONNECTED, kRefused, Show::kEvent, 0},
      {EVENT_DISCONNECTED, kRefused, Show::kNote, 1},
      // Any other event, a login for one, ends the run: the next failure is new.
      {EVENT_NONE, {}, Show::kEvent, 0},
      {EVENT_DISCONNECTED, kRefused, Show::kEvent, 0},
  };
  RepeatedFailures repeats;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.code == EVENT_NONE) {
      repeats.OnOtherEvent();
    } else {
      EXPECT_EQ(repeats.OnFailure(step.code, step.diagnostics), step.show) << "step " << i;
    }
    EXPECT_EQ(repeats.repeats(), step.repeats) << "step " << i;
  }
}

TEST(RepeatNote, NamesTheFailureAndSaysTheHostKeepsTrying) {
  EXPECT_EQ(RenderText(RepeatNote(EVENT_CONNECT_FAILED, kNotFound, 2.5)),
            "   2.500 repeating failure=EVENT_CONNECT_FAILED reason=\"name lookup failed: host "
            "not found (11001)\" note=\"still trying; the same failure is counted, not shown, "
            "until something changes\"");
}

}  // namespace
}  // namespace netsession::cli
