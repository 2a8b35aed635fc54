// The content of the simulator's stream payloads: fixed patterns that receivers can check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devsim {

// The number (frame, block) in its first four bytes, little-endian, then a counting pattern
// that starts from the number, so that a misplaced or mixed-up payload shows.
void FillVideoPayload(uint32_t frameNumber, uint8_t* out, size_t size);
void FillAudioPayload(uint32_t blockNumber, uint8_t* out, size_t size);

// Blast payloads: the sequence number in the first and the last four bytes, a fixed pattern
// between. Needs at least 8 bytes.
inline constexpr size_t kMinBlastPayload = 8;
void FillBlastPattern(uint8_t* out, size_t size);
void SetBlastSequence(uint8_t* out, size_t size, uint32_t sequence);

}  // namespace devsim
