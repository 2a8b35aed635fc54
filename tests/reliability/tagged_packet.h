// Packets that say who sent them and for which connection, and prove their own integrity:
// sender thread, sequence number and connection tag up front, then a pattern that follows
// from the three.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "wire/little_endian.h"

namespace reliability {

struct PacketTag {
  uint8_t thread = 0;
  uint32_t sequence = 0;
  uint32_t connection = 0;  // connections the main thread had seen end before sending
  bool operator==(const PacketTag&) const = default;
};

inline constexpr size_t kTagSize = 9;

inline uint8_t PatternByte(const PacketTag& tag, size_t i) {
  return static_cast<uint8_t>(tag.sequence * 31u + tag.thread * 7u + i);
}

inline std::vector<uint8_t> TaggedPayload(const PacketTag& tag, size_t size) {
  std::vector<uint8_t> payload(size);
  for (size_t i = kTagSize; i < size; ++i) payload[i] = PatternByte(tag, i);
  payload[0] = tag.thread;
  netsession::wire::Put32(payload.data() + 1, tag.sequence);
  netsession::wire::Put32(payload.data() + 5, tag.connection);
  return payload;
}

// The tag of an intact payload, or nothing when any byte is wrong.
inline std::optional<PacketTag> ReadTag(const uint8_t* payload, size_t size) {
  if (size < kTagSize) return std::nullopt;
  PacketTag tag{payload[0], netsession::wire::Get32(payload + 1),
                netsession::wire::Get32(payload + 5)};
  for (size_t i = kTagSize; i < size; ++i) {
    if (payload[i] != PatternByte(tag, i)) return std::nullopt;
  }
  return tag;
}

}  // namespace reliability
