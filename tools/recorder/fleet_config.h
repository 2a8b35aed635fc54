// The [fleet] table: recorders that share one device list and split it among the live ones,
// coordinating through etcd. Without it a recorder records its whole list (or its static
// shard).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netsession::recorder {

struct EtcdEndpoint {
  std::string host;
  uint16_t port = 0;

  bool operator==(const EtcdEndpoint&) const = default;
};

struct FleetConfig {
  std::vector<EtcdEndpoint> endpoints;  // "http://HOST:PORT" each, tried in turn
  std::string member;                   // this recorder's name in the fleet; the host name
  int64_t leaseSeconds = 5;             // how long a lost member's devices wait for another
  std::string keyPrefix = "/netsession/recorder/";

  bool operator==(const FleetConfig&) const = default;
};

}  // namespace netsession::recorder
