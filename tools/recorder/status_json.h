// /api/devices: the status of every device as JSON, for scripts and dashboards.
#pragma once

#include <string>

#include "device_status.h"

namespace netsession::recorder {

std::string DevicesJson(const RecorderStatus& status);

}  // namespace netsession::recorder
