#include "failure_reason.h"

#include <array>
#include <utility>

#include "event_names.h"
#include "platform/winsock_errors.h"

namespace netsession::cli {
namespace {

// The errors that end connections in practice; any other is shown by its number alone.
constexpr std::array<std::pair<int32_t, const char*>, 23> kErrorTexts{{
    {platform::kErrAccess, "permission denied"},
    {platform::kErrTooManySockets, "too many open sockets"},
    {platform::kErrNotSocket, "no socket (closed by the host)"},
    {platform::kErrAddressInUse, "address in use"},
    {platform::kErrAddressNotAvailable, "address not available"},
    {platform::kErrNetDown, "network down"},
    {platform::kErrNetUnreach, "network unreachable"},
    {platform::kErrNetReset, "network reset"},
    {platform::kErrConnAborted, "connection aborted"},
    {platform::kErrConnReset, "connection reset"},
    {platform::kErrNoBuffers, "no buffer space"},
    {platform::kErrNotConnected, "not connected"},
    {platform::kErrShutDown, "connection shut down"},
    {platform::kErrTimedOut, "timed out"},
    {platform::kErrConnRefused, "connection refused"},
    {platform::kErrHostDown, "host down"},
    {platform::kErrHostUnreach, "host unreachable"},
    {platform::kErrSystemCallFailure, "system call failed"},
    {platform::kErrHostNotFound, "host not found"},
    {platform::kErrTryAgain, "name server not reached, try again"},
    {platform::kErrNoRecovery, "name server failure"},
    {platform::kErrNoData, "no address for the name"},
    {platform::kErrInvalid, "invalid argument"},
}};

constexpr std::array<std::pair<int32_t, const char*>, 8> kStepNames{{
    {NETSESSION_STEP_NONE, "NETSESSION_STEP_NONE"},
    {NETSESSION_STEP_NAME_LOOKUP, "NETSESSION_STEP_NAME_LOOKUP"},
    {NETSESSION_STEP_CONNECT, "NETSESSION_STEP_CONNECT"},
    {NETSESSION_STEP_SEND, "NETSESSION_STEP_SEND"},
    {NETSESSION_STEP_RECEIVE, "NETSESSION_STEP_RECEIVE"},
    {NETSESSION_STEP_FRAMING_LIMIT, "NETSESSION_STEP_FRAMING_LIMIT"},
    {NETSESSION_STEP_TIMEOUT, "NETSESSION_STEP_TIMEOUT"},
    {NETSESSION_STEP_LOGIN, "NETSESSION_STEP_LOGIN"},
}};

// "connection refused (10061)", or the number alone.
std::string ErrorWithNumber(int32_t error) {
  const std::string text = PlatformErrorText(error);
  const std::string number = std::to_string(error);
  return text.empty() ? "error " + number : text + " (" + number + ")";
}

std::string StepFailed(const char* what, int32_t error) {
  return error == 0 ? std::string(what) + " failed"
                    : std::string(what) + " failed: " + ErrorWithNumber(error);
}

}  // namespace

std::string StepName(int32_t step) {
  for (const auto& [value, name] : kStepNames) {
    if (value == step) return name;
  }
  return "NETSESSION_STEP_" + std::to_string(step);
}

std::string PlatformErrorText(int32_t error) {
  for (const auto& [number, text] : kErrorTexts) {
    if (number == error) return text;
  }
  return {};
}

std::string FailureReason(const NetSessionDiagnostics& diagnostics) {
  const int32_t error = diagnostics.platformError;
  switch (diagnostics.failedStep) {
    case NETSESSION_STEP_NAME_LOOKUP:
      return StepFailed("name lookup", error);
    case NETSESSION_STEP_CONNECT:
      return StepFailed("connect", error);
    case NETSESSION_STEP_SEND:
      return StepFailed("send", error);
    case NETSESSION_STEP_RECEIVE:
      return error == 0 ? "the device closed the connection" : StepFailed("receive", error);
    case NETSESSION_STEP_FRAMING_LIMIT:
      return "the device announced a message length outside the limits";
    case NETSESSION_STEP_TIMEOUT:
      return "no answer in time";
    case NETSESSION_STEP_LOGIN:
      return diagnostics.loginReason == 0 ? "login refused without a reason"
                                          : "login refused: " + FourCCText(diagnostics.loginReason);
    default:
      return StepFailed(StepName(diagnostics.failedStep).c_str(), error);
  }
}

}  // namespace netsession::cli
