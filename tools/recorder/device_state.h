// What one device's snapshot says at a glance, worst first: the state the page sorts and
// colours by, the API reports and the readiness answer counts.
#pragma once

#include <cstdint>

#include "device_status.h"

namespace netsession::recorder {

// Frames dropped this recently still mark the device, and keep the recorder not ready.
inline constexpr int64_t kRecentDropMicros = 60000000;
// An online device without a video frame for this long is idle.
inline constexpr int64_t kIdleMicros = 5000000;

enum class DeviceState { kOffline, kDiskError, kDropping, kIdle, kRecording };
inline constexpr DeviceState kDeviceStates[] = {DeviceState::kOffline, DeviceState::kDiskError,
                                                DeviceState::kDropping, DeviceState::kIdle,
                                                DeviceState::kRecording};

// At `nowMicros` on the wall clock (the snapshot's own time).
DeviceState StateOf(const DeviceStatus& device, int64_t nowMicros);
// "offline", "disk error", "dropping", "idle", "recording"
const char* StateName(DeviceState state);

}  // namespace netsession::recorder
