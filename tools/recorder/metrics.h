// /metrics in the Prometheus text format: per-device gauges and counters with a "device"
// label, and the recorder's totals.
#pragma once

#include <string>

#include "device_status.h"

namespace netsession::recorder {

std::string MetricsText(const RecorderStatus& status);

}  // namespace netsession::recorder
