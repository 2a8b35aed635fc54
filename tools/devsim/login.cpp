/*
 * Splits a login into reading and judging. ParseLoginRequest copies the fields out of a payload at
 * fixed offsets, and DecideLogin weighs the result against the accounts and the session count.
 * Neither keeps state, so the caller supplies the current number of sessions.
 */
#include "login.h"

#include <algorithm>

#include "credential_undo.h"
#include "wire/format.h"

namespace devsim {

namespace format = netsession::format;

namespace {

// A name field ends at its first zero byte or at the end of the field.
std::string ReadName(const uint8_t* field, size_t size) {
  // With no zero byte, find returns the field's end, so a name may fill the whole field
  // unterminated.
  const uint8_t* end = std::find(field, field + size, uint8_t{0});
  return std::string(field, end);
}

}  // namespace

std::optional<LoginRequest> ParseLoginRequest(const uint8_t* payload, size_t size) {
  if (size < format::kLoginPayloadWithoutAux) return std::nullopt;
  LoginRequest request;
  request.requestedServices = payload[format::kLoginOffServices];
  request.streamMode = payload[format::kLoginOffStreamMode];
  request.user = ReadName(payload + format::kLoginOffUserName, format::kLoginUserNameSize);
  request.password = RecoverPassword(payload + format::kLoginOffCredentials);
  // A payload too short for the auxiliary name is still accepted, with auxName left empty.
  if (size >= format::kLoginPayloadWithAux) {
    request.auxName = ReadName(payload + format::kLoginOffAuxName, format::kLoginAuxNameSize);
  }
  return request;
}

LoginOutcome DecideLogin(const LoginRequest& request, const std::vector<Account>& accounts,
                         uint32_t onlineSessions, uint32_t maxSessions) {
  const bool known = std::any_of(accounts.begin(), accounts.end(), [&](const Account& account) {
    return account.user == request.user && account.password == request.password;
  });
  // Credentials are checked first, so a wrong password on a full device yields kWrongCredentials.
  // With maxSessions 2, a third valid login gets kTooManySessions.
  if (!known) return LoginOutcome::kWrongCredentials;
  if (maxSessions != 0 && onlineSessions >= maxSessions) return LoginOutcome::kTooManySessions;
  return LoginOutcome::kAccepted;
}

}  // namespace devsim
