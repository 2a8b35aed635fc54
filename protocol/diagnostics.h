// The record's diagnostics block: why the last connection or attempt ended. Written on the
// thread that drives Process, before the event that reports it.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

// A failure of `step` with the platform's error number (0 when there was none); no login
// reason goes with it.
inline void RecordFailure(NetSession* session, int32_t step, int32_t platformError) {
  session->diagnostics = NetSessionDiagnostics{step, platformError, 0};
}

}  // namespace netsession
