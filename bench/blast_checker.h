// Checks that one connection's blast payloads arrive whole and in order: every payload has
// the expected length and carries the next sequence number in its first and its last four
// bytes, so a cut, shifted, mixed-up, lost or repeated payload shows. Every
// kFullCheckInterval-th payload is also compared byte by byte with the simulator's pattern;
// checking every byte of every payload would cost more than receiving it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

inline constexpr uint32_t kFullCheckInterval = 1024;

class BlastChecker {
 public:
  explicit BlastChecker(uint32_t payloadSize) : payloadSize_(payloadSize) {}

  // False when the payload is not the next one intact.
  bool Accept(const uint8_t* payload, size_t size);
  uint32_t received() const { return next_; }

 private:
  uint32_t payloadSize_;
  uint32_t next_ = 0;
};

}  // namespace bench
