#include "credential_undo.h"

#include <array>

namespace devsim {

namespace {
constexpr size_t kPasswordOffset = 16;
constexpr size_t kKeyedFrom = 2;  // bytes 0 and 1 hold the random number in the clear
}  // namespace

std::string RecoverPassword(const uint8_t* block) {
  std::array<uint8_t, kCredentialBlockSize> plain{};
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = block[plain.size() - 1 - i];
  const uint8_t key = plain[0];
  for (size_t i = kKeyedFrom; i < plain.size(); ++i) plain[i] ^= key;

  std::string password;
  for (size_t i = kPasswordOffset; i < plain.size() && plain[i] != 0; ++i) {
    password.push_back(static_cast<char>(plain[i]));
  }
  plain.fill(0);
  return password;
}

}  // namespace devsim
