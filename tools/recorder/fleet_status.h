// What the fleet thread last saw, for the status page, /api/devices and /metrics: copied
// whole, like the recorder's status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netsession::recorder {

struct FleetMemberStatus {
  std::string name;
  int64_t sinceMicros = 0;  // when it joined, microseconds UTC
};

struct FleetDeviceStatus {
  std::string device;
  std::string member;       // empty while no member holds it
  int64_t sinceMicros = 0;  // when that member claimed it
};

struct FleetStatus {
  std::string member;  // this recorder's name
  int64_t leaseSeconds = 0;
  bool etcdReachable = false;
  std::string etcdError;  // why not, while unreachable
  std::vector<FleetMemberStatus> members;
  std::vector<FleetDeviceStatus> devices;  // every configured device, by name
  size_t recording = 0;                    // devices this member records
  uint64_t ownershipChanges = 0;           // devices it started or stopped recording
};

}  // namespace netsession::recorder
