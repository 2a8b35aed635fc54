// Recovers the password from the 32-byte credential block of a login request, the device's
// side of the scramble that the host applies.
#pragma once

#include <cstdint>
#include <string>

namespace devsim {

inline constexpr size_t kCredentialBlockSize = 32;

// Reverses the block, removes the key (byte 0 after reversal) from bytes 2 to 31, and reads
// the zero-terminated password at byte 16 (at most 16 bytes).
std::string RecoverPassword(const uint8_t* block);

}  // namespace devsim
