/*
 * Turns a count of failures in a row into a pause; the count is the caller's, and DelayMs changes
 * only the random generator.
 */
#include "group/reconnect_pacing.h"

#include <algorithm>

namespace netsession::group {

ReconnectPacing::ReconnectPacing(uint32_t minMs, uint32_t maxMs, uint64_t seed)
    : minMs_(minMs), maxMs_(maxMs), random_(static_cast<std::minstd_rand::result_type>(seed)) {}

void ReconnectPacing::Set(uint32_t minMs, uint32_t maxMs) {
  minMs_ = minMs;
  maxMs_ = maxMs;
}

uint32_t ReconnectPacing::DelayMs(uint32_t failuresInARow) {
  if (!Enabled()) return 0;
  // Doubling stops at the maximum; 32 doublings would overflow any minimum.
  const uint32_t doublings = std::min<uint32_t>(failuresInARow == 0 ? 0 : failuresInARow - 1, 32);
  // With 1000 and 30000, the third failure gives 4000 plus up to 2000; the sixth, 32000, is cut to
  // 30000.
  const uint64_t base = std::min<uint64_t>(uint64_t{minMs_} << doublings, maxMs_);
  const uint64_t jitter = std::uniform_int_distribution<uint64_t>(0, base / 2)(random_);
  return static_cast<uint32_t>(std::min<uint64_t>(base + jitter, maxMs_));
}

}  // namespace netsession::group
