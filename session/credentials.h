// The 32-byte block that stands for the password in every login request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/format.h"

namespace netsession {

using format::kCredentialExtraSize;
// Room for the password with its terminator: at most 15 characters.
inline constexpr size_t kPasswordCapacity = format::kCredentialPasswordSize;

// Writes the block for `password` (at most 15 characters) and `extra` (14 bytes). The
// scramble is reversible by design: it hides the password from casual view only.
int32_t BuildCredentials(const char* password, uint8_t* block, const uint8_t* extra);

}  // namespace netsession
