/*
 * Collects every reason against readiness from one snapshot; no reasons means ready. Only the
 * snapshot's own age is measured with the caller's clock. Device times are compared with the
 * moment the snapshot was taken, so a stuck loop does not also make drops look older or disk
 * errors longer.
 */
#include "readiness.h"

#include <algorithm>

#include "device_state.h"

namespace netsession::recorder {
namespace {

// Names this many devices in a reason, then counts the rest.
constexpr size_t kNamedDevices = 5;

std::string Seconds(int64_t micros) {
  return std::to_string(micros / 1000000) + " s";
}

// Seven names come out as the first five, joined by commas, and " and 2 more". Disk errors pass
// through here with their duration and text attached to the name.
std::string Devices(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < kNamedDevices; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kNamedDevices) {
    text += " and " + std::to_string(names.size() - kNamedDevices) + " more";
  }
  return text;
}

}  // namespace

bool LoopRunning(const RecorderStatus& status, int64_t nowMicros) {
  // A snapshot exactly 10 s old already counts as stale. One dated after `nowMicros`, as when the
  // wall clock was set back, counts as current.
  return nowMicros - status.takenMicros < kStaleStatusMicros;
}

Readiness ReadinessOf(const RecorderStatus& status, int64_t nowMicros) {
  Readiness readiness;
  if (!LoopRunning(status, nowMicros)) {
    readiness.reasons.push_back("the recorder loop has published nothing for " +
                                Seconds(nowMicros - status.takenMicros));
  }
  const int64_t taken = status.takenMicros;
  // Starting from the recorder's own start gives a new run a minute to log in: with no device
  // online yet, a snapshot 59 s after the start adds no reason, one at 60 s does.
  int64_t lastOnline = status.startedMicros;
  bool anyOnline = false;
  std::vector<std::string> diskErrors, dropping;
  for (const auto& device : status.devices) {
    anyOnline = anyOnline || device.online;
    lastOnline = std::max(lastOnline, device.lastOnlineMicros);
    // Zero means no error; without this test it would be read as an error lasting since 1970.
    if (device.diskErrorSinceMicros != 0 &&
        taken - device.diskErrorSinceMicros >= kLastingDiskErrorMicros) {
      diskErrors.push_back(device.name + " (" + Seconds(taken - device.diskErrorSinceMicros) +
                           ": " + device.diskError + ")");
    }
    if (device.lastDropMicros != 0 && taken - device.lastDropMicros < kRecentDropMicros) {
      dropping.push_back(device.name);
    }
  }
  // A shard with no devices has nothing to miss.
  if (!status.devices.empty() && !anyOnline && taken - lastOnline >= kNoDeviceOnlineMicros) {
    readiness.reasons.push_back("no device has been online for " + Seconds(taken - lastOnline));
  }
  if (!diskErrors.empty())
    readiness.reasons.push_back("lasting disk error: " + Devices(diskErrors));
  if (!dropping.empty()) {
    readiness.reasons.push_back("frames dropped in the last minute: " + Devices(dropping));
  }
  // An empty error text separates a member that has had no answer yet, and so records nothing,
  // from one that lost etcd and keeps the devices it has.
  if (status.fleet && !status.fleet->etcdReachable) {
    readiness.reasons.push_back(
        status.fleet->etcdError.empty()
            ? "etcd has not answered yet; recording nothing until it does"
            : "etcd unreachable (" + status.fleet->etcdError +
                  "); recording what it records, claiming nothing new");
  }
  readiness.ready = readiness.reasons.empty();
  return readiness;
}

}  // namespace netsession::recorder
