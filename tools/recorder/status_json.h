// /api/devices: the status of every device as JSON, for scripts and dashboards.
#pragma once

#include <cstdint>
#include <string>

#include "device_status.h"

namespace netsession::recorder {

// `nowMicros` (the wall clock) decides readiness, as /readyz does.
std::string DevicesJson(const RecorderStatus& status, int64_t nowMicros);

}  // namespace netsession::recorder
