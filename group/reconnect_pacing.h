// How long the group leaves a session alone after a lost or refused connection: a delay that
// starts at the minimum and doubles with each failure in a row up to the maximum, plus up to
// half of it again at random, so that the sessions of one failed device spread out.
#pragma once

#include <cstdint>
#include <random>

namespace netsession::group {

class ReconnectPacing {
 public:
  ReconnectPacing(uint32_t minMs, uint32_t maxMs, uint64_t seed);

  // minMs 0 turns pacing off; otherwise minMs <= maxMs.
  void Set(uint32_t minMs, uint32_t maxMs);
  bool Enabled() const { return minMs_ != 0; }
  // The pause after the failure that makes `failuresInARow` (1 for the first), in
  // [minMs, maxMs]; 0 when pacing is off.
  uint32_t DelayMs(uint32_t failuresInARow);

 private:
  uint32_t minMs_;
  uint32_t maxMs_;
  std::minstd_rand random_;
};

}  // namespace netsession::group
