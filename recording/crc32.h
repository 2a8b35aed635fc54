// CRC-32 as zlib and most tools compute it (reflected polynomial 0xEDB88320), so a record's
// checksum can be checked by hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netsession::recording {

// Continues `crc` (0 to start) over `size` bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t size);

}  // namespace netsession::recording
