#include "status_json.h"

#include <nlohmann/json.hpp>

#include "fleet_report.h"

namespace netsession::recorder {

std::string DevicesJson(const RecorderStatus& status) {
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const auto& device : status.devices) {
    devices.push_back({
        {"name", device.name},
        {"host", device.host},
        {"port", device.port},
        {"online", device.online},
        {"sinceMicros", device.sinceMicros},
        {"segment", device.segment},
        {"framesPerSecond", device.framesPerSecond},
        {"bitsPerSecond", device.bitsPerSecond},
        {"reconnects", device.reconnects},
        {"lastFailure", device.lastFailure},
        {"lastFailureMicros", device.lastFailureMicros},
        {"diskError", device.diskError},
        {"diskBytes", device.diskBytes},
        {"segmentsClosed", device.segmentsClosed},
        {"framesReceived", device.framesReceived},
        {"framesWritten", device.framesWritten},
        {"framesDroppedQueue", device.framesDroppedQueue},
        {"framesDroppedDisk", device.framesDroppedDisk},
        {"framesSkipped", device.framesSkipped},
    });
  }
  nlohmann::ordered_json root = {
      {"startedMicros", status.startedMicros},
      {"takenMicros", status.takenMicros},
      {"shard", std::to_string(status.shardIndex) + "/" + std::to_string(status.shardCount)},
      {"diskBytes", status.diskBytes},
      {"devices", devices},
  };
  if (status.fleet) root["fleet"] = FleetJson(*status.fleet);
  return root.dump(2) + "\n";
}

}  // namespace netsession::recorder
