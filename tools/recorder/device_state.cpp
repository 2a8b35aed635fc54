/*
 * Reduces a device's status to a single state; the tests run from worst to mildest and the first
 * match wins.
 */
#include "device_state.h"

namespace netsession::recorder {

DeviceState StateOf(const DeviceStatus& device, int64_t nowMicros) {
  if (!device.online) return DeviceState::kOffline;
  if (!device.diskError.empty()) return DeviceState::kDiskError;
  if (device.lastDropMicros != 0 && nowMicros - device.lastDropMicros < kRecentDropMicros) {
    return DeviceState::kDropping;
  }
  // Counted from the later of the last frame and the login, so a device online since 100 s with
  // its last frame at 40 s turns idle at 105 s.
  const int64_t lastVideo =
      device.lastFrameMicros > device.sinceMicros ? device.lastFrameMicros : device.sinceMicros;
  if (nowMicros - lastVideo >= kIdleMicros) return DeviceState::kIdle;
  return DeviceState::kRecording;
}

const char* StateName(DeviceState state) {
  switch (state) {
    case DeviceState::kOffline:
      return "offline";
    case DeviceState::kDiskError:
      return "disk error";
    case DeviceState::kDropping:
      return "dropping";
    case DeviceState::kIdle:
      return "idle";
    case DeviceState::kRecording:
      return "recording";
  }
  return "unknown";
}

}  // namespace netsession::recorder
