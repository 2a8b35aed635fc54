// Connection failures that repeat unchanged, as a host that retries forever meets them: a
// wrong host name fails the same way on every attempt. The first is shown in full; the second
// brings one note that the CLI keeps trying; the later ones are only counted, until something
// changes (another failure, or any other event).
#pragma once

#include <cstdint>
#include <optional>

#include "netsession.h"
#include "report_line.h"

namespace netsession::cli {

class RepeatedFailures {
 public:
  enum class Show {
    kEvent,    // a new failure: its event line and the retry line
    kNote,     // the first repeat: one note in their place
    kNothing,  // a later repeat
  };

  // A connection failure (EVENT_CONNECT_FAILED, EVENT_TIMEOUT, EVENT_DISCONNECTED) with the
  // diagnostics it left: what to show of it.
  Show OnFailure(uint32_t code, const NetSessionDiagnostics& diagnostics);
  // Any other event ends the run of equal failures.
  void OnOtherEvent();

  // Failures in a row equal to the last one shown, not counting it.
  int repeats() const { return repeats_; }

 private:
  struct Failure {
    uint32_t kind;
    NetSessionDiagnostics diagnostics;
    bool operator==(const Failure& other) const;
  };

  std::optional<Failure> last_;
  int repeats_ = 0;
};

// The note shown in place of the first repeat.
ReportLine RepeatNote(uint32_t code, const NetSessionDiagnostics& diagnostics, double seconds);

}  // namespace netsession::cli
