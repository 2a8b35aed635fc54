// What the status page and the log say about a failed connection or login: the event, the
// step that failed and the platform's error number or the device's reason.
#pragma once

#include <cstdint>
#include <string>

#include "netsession.h"

namespace netsession::recorder {

// True for the events that end a connection or an attempt.
bool IsFailureEvent(uint32_t event);

// "connection refused at connect (error 10061)", "login denied (AUTH)", ...
std::string FailureText(uint32_t event, const NetSessionDiagnostics& diagnostics);

}  // namespace netsession::recorder
