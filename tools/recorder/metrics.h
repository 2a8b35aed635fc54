// /metrics in the Prometheus text format: per-device gauges and counters with a "device"
// label, and the recorder's totals and readiness.
#pragma once

#include <cstdint>
#include <string>

#include "device_status.h"

namespace netsession::recorder {

// `nowMicros` (the wall clock) decides readiness, as /readyz does.
std::string MetricsText(const RecorderStatus& status, int64_t nowMicros);

}  // namespace netsession::recorder
