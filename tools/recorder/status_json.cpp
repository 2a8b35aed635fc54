/*
 * Renders one recorder snapshot as indented JSON: each device becomes an object with its outages
 * nested in it, and the recorder's own fields and readiness surround the list. Device states are
 * worked out for the moment the snapshot was taken but readiness for the caller's clock, so the
 * two can refer to different times. Keys come out in the order written here, as ordered_json keeps
 * insertion order.
 */
#include "status_json.h"

#include <nlohmann/json.hpp>

#include "device_state.h"
#include "fleet_report.h"
#include "readiness.h"

namespace netsession::recorder {
namespace {

const char* OutageKindName(OutageKind kind) {
  switch (kind) {
    case OutageKind::kOffline:
      return "offline";
    case OutageKind::kDiskError:
      return "disk error";
    case OutageKind::kDropped:
      return "dropped";
  }
  // Reached only by a value that is none of the enumerators above.
  return "unknown";
}

nlohmann::ordered_json Outages(const std::vector<Outage>& outages) {
  // Made an array up front, so a device without outages shows an empty list rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& outage : outages) {
    // A list of pairs that each start with a string becomes a JSON object, not an array of arrays.
    list.push_back({{"kind", OutageKindName(outage.kind)},
                    {"fromMicros", outage.fromMicros},
                    {"toMicros", outage.toMicros},
                    {"reason", outage.reason}});
  }
  return list;
}

}  // namespace

std::string DevicesJson(const RecorderStatus& status, int64_t nowMicros) {
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const auto& device : status.devices) {
    devices.push_back({
        {"name", device.name},
        {"host", device.host},
        {"port", device.port},
        {"state", StateName(StateOf(device, status.takenMicros))},
        {"online", device.online},
        {"sinceMicros", device.sinceMicros},
        {"lastOnlineMicros", device.lastOnlineMicros},
        {"segment", device.segment},
        {"framesPerSecond", device.framesPerSecond},
        {"bitsPerSecond", device.bitsPerSecond},
        {"reconnects", device.reconnects},
        {"idleDisconnects", device.idleDisconnects},
        {"failedAttempts", device.failedAttempts},
        {"lastFailure", device.lastFailure},
        {"lastFailureMicros", device.lastFailureMicros},
        {"diskError", device.diskError},
        {"diskErrorSinceMicros", device.diskErrorSinceMicros},
        {"diskBytes", device.diskBytes},
        {"segmentsClosed", device.segmentsClosed},
        {"framesReceived", device.framesReceived},
        {"framesWritten", device.framesWritten},
        {"framesDroppedQueue", device.framesDroppedQueue},
        {"framesDroppedDisk", device.framesDroppedDisk},
        {"framesSkipped", device.framesSkipped},
        {"lastFrameMicros", device.lastFrameMicros},
        {"lastDropMicros", device.lastDropMicros},
        {"outages", Outages(device.outages)},
    });
  }
  const Readiness readiness = ReadinessOf(status, nowMicros);
  nlohmann::ordered_json root = {
      {"ready", readiness.ready},
      {"notReadyReasons", readiness.reasons},
      {"startedMicros", status.startedMicros},
      {"takenMicros", status.takenMicros},
      {"shard", std::to_string(status.shardIndex) + "/" + std::to_string(status.shardCount)},
      {"diskBytes", status.diskBytes},
      {"devices", devices},
  };
  // The key is absent, not null, when the snapshot holds no fleet.
  if (status.fleet) root["fleet"] = FleetJson(*status.fleet);
  // With its default settings dump throws on a string that is not UTF-8, so names and failure
  // texts have to be UTF-8.
  return root.dump(2) + "\n";
}

}  // namespace netsession::recorder
