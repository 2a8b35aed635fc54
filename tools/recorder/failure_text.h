// What the status page and the log say about a failed connection or login: the step that
// failed and the platform's error or the device's reason.
#pragma once

#include <cstdint>
#include <string>

#include "netsession.h"

namespace netsession::recorder {

// True for the events that end a connection or an attempt.
bool IsFailureEvent(uint32_t event);

// "connect failed: connection refused (10061)", "login refused: AUTH", ... in the words of
// netsession_text.h, which the CLI shows too.
std::string FailureText(const NetSessionDiagnostics& diagnostics);

}  // namespace netsession::recorder
