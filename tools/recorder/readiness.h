// /readyz: whether this recorder is doing its job, with the reasons when it is not. Liveness
// (/healthz) only asks whether the loop runs; readiness also turns false when no device has
// been online for a minute, when a disk error has lasted, when frames were dropped in the
// last minute, or, in a fleet, while etcd does not answer. Worked out from one snapshot, so
// every route tells the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_status.h"

namespace netsession::recorder {

inline constexpr int64_t kNoDeviceOnlineMicros = 60000000;
inline constexpr int64_t kLastingDiskErrorMicros = 30000000;
// The group's thread publishes a snapshot every second; one this old means it is stuck.
inline constexpr int64_t kStaleStatusMicros = 10000000;

struct Readiness {
  bool ready = true;
  std::vector<std::string> reasons;  // empty when ready
};

// Whether the loop has published a snapshot lately, at `nowMicros` on the wall clock.
bool LoopRunning(const RecorderStatus& status, int64_t nowMicros);
Readiness ReadinessOf(const RecorderStatus& status, int64_t nowMicros);

}  // namespace netsession::recorder
