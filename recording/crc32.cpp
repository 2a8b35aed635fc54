#include "recording/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace netsession::recording {

// zlib's CRC-32 works on eight bytes at a time, several times faster than a byte-wise table,
// and is the very checksum the format names.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t size) {
  uLong value = crc;
  while (size > 0) {
    const auto chunk = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    value = crc32(value, bytes, chunk);
    bytes += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace netsession::recording
