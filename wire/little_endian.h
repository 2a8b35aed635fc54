// Little-endian reads and writes at any offset, through memcpy so that unaligned fields are
// well defined. Four-character codes are handled as such 32-bit words.
#pragma once

#include <cstdint>
#include <cstring>

#include "netsession.h"

namespace netsession::wire {

inline uint16_t Get16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t Get32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap32(value);
#endif
  return value;
}

inline uint64_t Get64(const uint8_t* at) {
  return uint64_t{Get32(at)} | uint64_t{Get32(at + 4)} << 32;
}

inline void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void Put32(uint8_t* at, uint32_t value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap32(value);
#endif
  std::memcpy(at, &value, sizeof value);
}

inline void Put64(uint8_t* at, uint64_t value) {
  Put32(at, static_cast<uint32_t>(value));
  Put32(at + 4, static_cast<uint32_t>(value >> 32));
}

// The 32-bit word of a four-character code: its first character is the low byte.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return NETSESSION_FOURCC(text[0], text[1], text[2], text[3]);
}

}  // namespace netsession::wire
