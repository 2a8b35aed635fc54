// The fleet as an operator sees it: its part of /api/devices, /metrics and the status page,
// from the fleet member's last snapshot.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "fleet_status.h"

namespace netsession::recorder {

nlohmann::ordered_json FleetJson(const FleetStatus& fleet);
std::string FleetMetricsText(const FleetStatus& fleet);
// A section of the status page, <div id="fleet">: whether etcd answers, the members, and who
// records what.
std::string FleetSection(const FleetStatus& fleet);

}  // namespace netsession::recorder
