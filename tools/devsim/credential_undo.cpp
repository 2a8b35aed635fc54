/*
 * Undoes the byte reversal and the XOR of a credential block to get the password.
 */
#include "credential_undo.h"

#include <algorithm>
#include <array>

#include "wire/format.h"

namespace devsim {

using namespace netsession::format;

std::string RecoverPassword(const uint8_t* block) {
  std::array<uint8_t, kCredentialsSize> plain{};
  std::reverse_copy(block, block + kCredentialsSize, plain.begin());
  // Copied out before the loop changes any bytes.
  const uint8_t key = plain[kCredentialOffRandom];
  for (size_t i = kCredentialOffKeyed; i < plain.size(); ++i) plain[i] ^= key;

  std::string password;
  // The size bound ends a password that fills its field and has no zero.
  for (size_t i = kCredentialOffPassword;
       i < kCredentialOffPassword + kCredentialPasswordSize && plain[i] != 0; ++i) {
    password.push_back(static_cast<char>(plain[i]));
  }
  plain.fill(0);
  return password;
}

}  // namespace devsim
