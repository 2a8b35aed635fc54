/*
 * Adapts netsession_text.h to C++ types: either of two checks makes an event a failure, and the
 * text passes through a 160-byte buffer.
 */
#include "failure_text.h"

#include <array>

#include "netsession_text.h"

namespace netsession::recorder {

bool IsFailureEvent(uint32_t event) {
  return NETSESSION_IsConnectionFailure(event) || NETSESSION_IsLoginRefused(event);
}

std::string FailureText(const NetSessionDiagnostics& diagnostics) {
  std::array<char, 160> text{};
  NETSESSION_FailureText(&diagnostics, text.data(), text.size());
  return text.data();
}

}  // namespace netsession::recorder
