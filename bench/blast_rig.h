// The devices of one benchmark cell: simulators in blast mode, each on its own thread, so
// that their work stays out of the client thread's CPU time. Connections are spread over
// them in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "devsim.h"

namespace bench {

inline constexpr const char* kBenchUser = "bench";
inline constexpr const char* kBenchPassword = "blast";

class BlastRig {
 public:
  // Starts `simulators` simulators whose blast payloads have `payloadSize` bytes; ok() tells
  // whether every one is listening.
  BlastRig(uint32_t payloadSize, int simulators);
  ~BlastRig();
  BlastRig(const BlastRig&) = delete;
  BlastRig& operator=(const BlastRig&) = delete;

  bool ok() const { return ok_; }
  uint32_t payloadSize() const { return payloadSize_; }
  // The port of the simulator that serves connection number `index`.
  uint16_t PortFor(size_t index) const;

 private:
  uint32_t payloadSize_;
  bool ok_ = true;
  std::vector<std::unique_ptr<devsim::Simulator>> simulators_;
};

}  // namespace bench
