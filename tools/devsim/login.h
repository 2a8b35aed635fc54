// The device's side of a login: reading the request and deciding the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim {

struct LoginRequest {
  uint8_t requestedServices = 0;
  uint8_t streamMode = 0;
  std::string user;
  std::string auxName;
  std::string password;  // recovered from the credential block; compared, never shown
};

// Reads a "LOGI" payload (50 bytes, or 82 with the second name). Nothing when it is too
// short to hold the credential block.
std::optional<LoginRequest> ParseLoginRequest(const uint8_t* payload, size_t size);

enum class LoginOutcome { kAccepted, kWrongCredentials, kTooManySessions };

// Credentials are checked first, so that a full device tells a stranger nothing more.
LoginOutcome DecideLogin(const LoginRequest& request, const std::vector<Account>& accounts,
                         uint32_t onlineSessions, uint32_t maxSessions);

}  // namespace devsim
