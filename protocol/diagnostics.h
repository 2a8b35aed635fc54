// The record's diagnostics block: why the last connection or attempt ended. Written on the
// thread that drives Process, before the event that reports it.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

// A failure of `step` with the platform's error number (0 when there was none); no login
// reason goes with it.
inline void RecordFailure(NetSession* session, int32_t step, int32_t platformError) {
  session->diagnostics = NetSessionDiagnostics{step, platformError, 0, 0};
}

// `waitedStep` (connect or login) got no answer before its deadline.
inline void RecordTimeout(NetSession* session, int32_t waitedStep) {
  session->diagnostics = NetSessionDiagnostics{NETSESSION_STEP_TIMEOUT, 0, 0, waitedStep};
}

}  // namespace netsession
