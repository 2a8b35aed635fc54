// A snapshot of the recorder, taken on the group's thread and read by the HTTP threads: plain
// values, copied whole, so that readers never touch live state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet_status.h"

namespace netsession::recorder {

// A time the device was not recorded, or not fully, and why: offline (with the failure,
// which names an idle time-out), a disk error, or frames dropped.
enum class OutageKind { kOffline, kDiskError, kDropped };

struct Outage {
  OutageKind kind = OutageKind::kOffline;
  int64_t fromMicros = 0;
  int64_t toMicros = 0;  // 0 while it lasts
  std::string reason;
};

// The outages kept per device, the oldest forgotten first.
inline constexpr size_t kKeptOutages = 64;

struct DeviceStatus {
  std::string name;
  std::string host;
  uint16_t port = 0;
  bool online = false;
  int64_t sinceMicros = 0;  // when it went online or offline; 0 before the first change
  std::string segment;      // the segment being written, empty when none
  double framesPerSecond = 0;
  double bitsPerSecond = 0;
  uint64_t reconnects = 0;       // logins after the first
  uint64_t idleDisconnects = 0;  // connections ended for sending no video
  uint64_t failedAttempts = 0;   // connections and logins that failed or ended in failure
  int64_t lastOnlineMicros = 0;  // when it was last seen online; 0 if never
  std::string lastFailure;       // empty until a connection or login fails
  int64_t lastFailureMicros = 0;
  std::string diskError;             // the last disk error, empty while writing works
  int64_t diskErrorSinceMicros = 0;  // when the current disk error began; 0 without one
  uint64_t diskBytes = 0;            // closed segments and the open one
  uint64_t openSegmentBytes = 0;
  uint64_t segmentsClosed = 0;
  // Every video frame received is written, dropped, or skipped while waiting for a group
  // start (after login, after a drop, while the disk refuses data).
  uint64_t framesReceived = 0;
  uint64_t framesWritten = 0;
  uint64_t framesDroppedQueue = 0;  // the writer's queue was full
  uint64_t framesDroppedDisk = 0;   // the disk refused them
  uint64_t framesSkipped = 0;
  int64_t lastFrameMicros = 0;  // when the last video frame arrived; 0 if none yet
  int64_t lastDropMicros = 0;   // when a frame was last seen dropped; 0 if never
  std::vector<Outage> outages;  // oldest first, at most kKeptOutages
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
