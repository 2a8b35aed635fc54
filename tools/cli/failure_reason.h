// How the CLI names what the library's diagnostics block says about an ended connection or
// attempt, in the words of netsession_text.h.
#pragma once

#include <cstdint>
#include <string>

#include "netsession.h"

namespace netsession::cli {

// "NETSESSION_STEP_RECEIVE"; an unknown value gives "NETSESSION_STEP_9".
std::string StepName(int32_t step);

// One phrase for the whole block: "the device closed the connection", "connect failed:
// connection refused (10061)", "login answer timed out", "login refused: AUTH".
std::string FailureReason(const NetSessionDiagnostics& diagnostics);

}  // namespace netsession::cli
