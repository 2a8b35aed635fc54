/*
 * Turns the library's diagnostics values into strings the caller owns.
 */
#include "failure_reason.h"

#include <array>

#include "netsession_text.h"

namespace netsession::cli {

std::string StepName(int32_t step) {
  const char* name = NETSESSION_StepName(step);
  return name != nullptr ? name : "NETSESSION_STEP_" + std::to_string(step);
}

std::string FailureReason(const NetSessionDiagnostics& diagnostics) {
  // Zero-filled, so it reads as an empty string if the call writes nothing.
  std::array<char, 160> text{};
  NETSESSION_FailureText(&diagnostics, text.data(), text.size());
  return text.data();
}

}  // namespace netsession::cli
