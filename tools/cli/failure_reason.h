// How the CLI names what the library's diagnostics block says about an ended connection or
// attempt: the failed step, the platform error and a short phrase for people.
#pragma once

#include <cstdint>
#include <string>

#include "netsession.h"

namespace netsession::cli {

// "NETSESSION_STEP_RECEIVE"; an unknown value gives "NETSESSION_STEP_9".
std::string StepName(int32_t step);

// "connection refused" for 10061, the Winsock numbering the library reports in; empty for a
// number the CLI has no words for.
std::string PlatformErrorText(int32_t error);

// One phrase for the whole block: "the device closed the connection", "connect failed:
// connection refused (10061)", "login refused: AUTH".
std::string FailureReason(const NetSessionDiagnostics& diagnostics);

}  // namespace netsession::cli
