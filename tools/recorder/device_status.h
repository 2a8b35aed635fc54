// A snapshot of the recorder, taken on the group's thread and read by the HTTP threads: plain
// values, copied whole, so that readers never touch live state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet_status.h"

namespace netsession::recorder {

struct DeviceStatus {
  std::string name;
  std::string host;
  uint16_t port = 0;
  bool online = false;
  int64_t sinceMicros = 0;  // when it went online or offline; 0 before the first change
  std::string segment;      // the segment being written, empty when none
  double framesPerSecond = 0;
  double bitsPerSecond = 0;
  uint64_t reconnects = 0;  // logins after the first
  std::string lastFailure;  // empty until a connection or login fails
  int64_t lastFailureMicros = 0;
  std::string diskError;   // the last disk error, empty while writing works
  uint64_t diskBytes = 0;  // closed segments and the open one
  uint64_t openSegmentBytes = 0;
  uint64_t segmentsClosed = 0;
  // Every video frame received is written, dropped, or skipped while waiting for a group
  // start (after login, after a drop, while the disk refuses data).
  uint64_t framesReceived = 0;
  uint64_t framesWritten = 0;
  uint64_t framesDroppedQueue = 0;  // the writer's queue was full
  uint64_t framesDroppedDisk = 0;   // the disk refused them
  uint64_t framesSkipped = 0;
  uint64_t messagesReceived = 0;
  uint64_t bytesReceived = 0;
};

struct RecorderStatus {
  int64_t startedMicros = 0;
  int64_t takenMicros = 0;
  uint32_t shardIndex = 0;
  uint32_t shardCount = 1;
  uint64_t diskBytes = 0;  // closed segments of every folder, and the open ones
  std::vector<DeviceStatus> devices;
  std::optional<FleetStatus> fleet;  // in a fleet: its members and who records what
};

}  // namespace netsession::recorder
