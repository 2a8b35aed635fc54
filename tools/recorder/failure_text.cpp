#include "failure_text.h"

namespace netsession::recorder {
namespace {

const char* EventText(uint32_t event) {
  switch (event & EVENT_MASK) {
    case EVENT_LOGIN_BUSY:
      return "login refused, the device is busy";
    case EVENT_LOGIN_DENIED:
      return "login denied";
    case EVENT_CONNECT_FAILED:
      return "connection failed";
    case EVENT_TIMEOUT:
      return "timed out";
    case EVENT_DISCONNECTED:
      return "disconnected";
    default:
      return "failed";
  }
}

const char* StepText(int32_t step) {
  switch (step) {
    case NETSESSION_STEP_NAME_LOOKUP:
      return "name lookup";
    case NETSESSION_STEP_CONNECT:
      return "connect";
    case NETSESSION_STEP_SEND:
      return "send";
    case NETSESSION_STEP_RECEIVE:
      return "receive";
    case NETSESSION_STEP_FRAMING_LIMIT:
      return "message length";
    default:  // a time-out or the login: the event says so already
      return nullptr;
  }
}

// A four-character reason, first character in the low byte; unprintable bytes become '?'.
std::string ReasonText(uint32_t reason) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(reason >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

}  // namespace

bool IsFailureEvent(uint32_t event) {
  return NETSESSION_IsConnectionFailure(event) || NETSESSION_IsLoginRefused(event);
}

std::string FailureText(uint32_t event, const NetSessionDiagnostics& diagnostics) {
  std::string text = EventText(event);
  if (const char* step = StepText(diagnostics.failedStep)) text += std::string(" at ") + step;
  if (diagnostics.platformError != 0) {
    text += " (error " + std::to_string(diagnostics.platformError) + ")";
  } else if (diagnostics.loginReason != 0) {
    text += " (" + ReasonText(diagnostics.loginReason) + ")";
  }
  return text;
}

}  // namespace netsession::recorder
