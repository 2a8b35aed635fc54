/*
 * Tells a new connection failure from a repeat by comparing it with the one kept in last_. An
 * unbroken run of equal failures yields kEvent, then kNote, then kNothing. A different failure or
 * OnOtherEvent starts a new run.
 */
#include "failure_repeats.h"

#include "event_names.h"
#include "failure_reason.h"

namespace netsession::cli {

bool RepeatedFailures::Failure::operator==(const Failure& other) const {
  // Other diagnostics fields are left out, so a difference there does not break a run.
  return kind == other.kind && diagnostics.failedStep == other.diagnostics.failedStep &&
         diagnostics.platformError == other.diagnostics.platformError &&
         diagnostics.loginReason == other.diagnostics.loginReason;
}

RepeatedFailures::Show RepeatedFailures::OnFailure(uint32_t code,
                                                   const NetSessionDiagnostics& diagnostics) {
  // Bits outside EVENT_MASK are dropped and cannot make two equal failures look different.
  const Failure failure{code & EVENT_MASK, diagnostics};
  if (last_ && *last_ == failure) {
    ++repeats_;
    return repeats_ == 1 ? Show::kNote : Show::kNothing;
  }
  last_ = failure;
  repeats_ = 0;
  return Show::kEvent;
}

void RepeatedFailures::OnOtherEvent() {
  last_.reset();
  repeats_ = 0;
}

ReportLine RepeatNote(uint32_t code, const NetSessionDiagnostics& diagnostics, double seconds) {
  ReportLine line{seconds, "repeating", {}};
  line.Add("failure", EventName(code))
      .Add("reason", FailureReason(diagnostics))
      .Add("note", std::string("still trying; the same failure is counted, not shown, until "
                               "something changes"));
  return line;
}

}  // namespace netsession::cli
