// Recovers the password from the 32-byte credential block of a login request, the device's
// side of the scramble that the host applies.
#pragma once

#include <cstdint>
#include <string>

namespace devsim {

// Reverses the block, removes the key from the bytes it scrambles, and reads the
// zero-terminated password (at most 16 bytes), all as wire/format.h lays the block out.
std::string RecoverPassword(const uint8_t* block);

}  // namespace devsim
