/*
 * Writes payloads that depend only on a number and a position, so a receiver can work out the
 * expected bytes for itself. Video and audio share one numbered pattern and differ in its seed;
 * blast uses a fixed pattern that is filled once and then stamped with a sequence number.
 */
#include "payloads.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "devsim.h"
#include "wire/little_endian.h"

namespace devsim {

namespace wire = netsession::wire;

namespace {

constexpr size_t kNumberSize = 4;
constexpr uint32_t kAudioSeed = 0x5A;
constexpr size_t kPatternPeriod = 256;  // the counting pattern's bytes wrap at 256

// Frame 300 starts with its number, 2C 01 00 00, and goes on with 30 at index 4, the low byte of
// 300 + 4. Audio block 300 has 8A there, because of its seed.
void FillNumbered(uint32_t number, uint32_t seed, uint8_t* out, size_t size) {
  // The pattern repeats every 256 bytes: the first period is counted out, then copied over
  // the rest, so that a frame costs a few copies rather than a store per byte.
  const size_t period = std::min(size, kPatternPeriod);
  for (size_t i = 0; i < period; ++i) out[i] = static_cast<uint8_t>(number + seed + i);
  for (size_t at = period; at < size; at += period) {
    std::memcpy(out + at, out, std::min(period, size - at));
  }
  // Written last: placed earlier, the number would be copied into every later period. A payload
  // under four bytes gets only the number's first bytes.
  std::array<uint8_t, kNumberSize> prefix{};
  wire::Put32(prefix.data(), number);
  std::copy_n(prefix.begin(), std::min(size, kNumberSize), out);
}

uint8_t BlastPatternByte(size_t i) {
  // The shifted term makes neighbouring 256-byte stretches differ: index 4 gives A1, index 260
  // gives A0.
  return static_cast<uint8_t>(i ^ (i >> 8) ^ 0xA5);
}

}  // namespace

void FillVideoPayload(uint32_t frameNumber, uint8_t* out, size_t size) {
  FillNumbered(frameNumber, 0, out, size);
}

void FillAudioPayload(uint32_t blockNumber, uint8_t* out, size_t size) {
  FillNumbered(blockNumber, kAudioSeed, out, size);
}

void FillBlastPattern(uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = BlastPatternByte(i);
}

// Call it after FillBlastPattern, which would overwrite both numbers. `size` must be at least
// kMinBlastPayload; it is not checked here.
void SetBlastSequence(uint8_t* out, size_t size, uint32_t sequence) {
  wire::Put32(out, sequence);
  wire::Put32(out + size - kNumberSize, sequence);
}

std::vector<uint8_t> VideoPayload(uint32_t frameNumber, size_t size) {
  std::vector<uint8_t> payload(size);
  FillVideoPayload(frameNumber, payload.data(), size);
  return payload;
}

std::vector<uint8_t> AudioPayload(uint32_t blockNumber, size_t size) {
  std::vector<uint8_t> payload(size);
  FillAudioPayload(blockNumber, payload.data(), size);
  return payload;
}

// Different numbers at the two ends mean a torn or mixed payload, which gives nothing, just as a
// wrong byte between them does.
std::optional<uint32_t> BlastSequence(const uint8_t* payload, size_t size) {
  if (size < kMinBlastPayload) return std::nullopt;
  const uint32_t sequence = wire::Get32(payload);
  if (wire::Get32(payload + size - kNumberSize) != sequence) return std::nullopt;
  for (size_t i = kNumberSize; i < size - kNumberSize; ++i) {
    if (payload[i] != BlastPatternByte(i)) return std::nullopt;
  }
  return sequence;
}

}  // namespace devsim
