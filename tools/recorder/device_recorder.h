// One device on the group's thread: its session, its segment policy and its counts. Every
// message of the session while online goes through OnEvent, which copies it into the
// writer's queue when the policy records it; the disk is never touched here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "device_queue.h"
#include "device_status.h"
#include "log.h"
#include "netsession.h"
#include "segment_policy.h"

namespace netsession::recorder {

class DeviceRecorder {
 public:
  // Null when the library refuses the settings.
  static std::unique_ptr<DeviceRecorder> Create(const DeviceConfig& config, WriteLane& lane,
                                                uint64_t queueBytes, LogFn log);
  // Closes the open segment and releases the session, which logs out when online.
  ~DeviceRecorder();
  DeviceRecorder(const DeviceRecorder&) = delete;
  DeviceRecorder& operator=(const DeviceRecorder&) = delete;

  NetSession* session() const { return session_; }
  const DeviceConfig& config() const { return config_; }

  void OnEvent(uint32_t event, uint64_t steadyMicros, int64_t wallMicros);
  // Closes the open segment, if any; recording goes on at the next group start.
  void CloseSegment();
  // Ends the connection with a logout; for a session no group drives any more.
  void LogOut() { session_->Close(session_); }
  // The status as of now, into `into`, whose strings keep their storage; rates are over the
  // time since the previous call.
  void Snapshot(uint64_t steadyMicros, DeviceStatus& into);
  DeviceStatus Snapshot(uint64_t steadyMicros) {
    DeviceStatus status;
    Snapshot(steadyMicros, status);
    return status;
  }

 private:
  DeviceRecorder(const DeviceConfig& config, NetSession* session, WriteLane& lane,
                 uint64_t queueBytes, LogFn log);

  void OnLogin(int64_t wallMicros);
  void OnFailure(int64_t wallMicros);
  void OnMessage(uint32_t event, uint64_t steadyMicros, int64_t wallMicros);
  bool Recording(bool video, bool groupStart, uint64_t steadyMicros);
  // Outages, for the coverage: one begins; the open ones of a kind end; a drop joins a
  // recent one of the same reason, or begins one of its own.
  void BeginOutage(OutageKind kind, int64_t wallMicros, std::string reason);
  void EndOutage(OutageKind kind, int64_t wallMicros);
  void NoteDrop(int64_t wallMicros, const char* reason);
  std::shared_ptr<const recording::Header> SegmentHeader(int64_t wallMicros) const;

  const DeviceConfig config_;
  NetSession* session_;
  DeviceQueue queue_;
  LogFn log_;
  SegmentPolicy policy_;

  std::array<uint8_t, NETSESSION_DEVICE_INFO_SIZE> loginDeviceInfo_{};
  std::optional<uint32_t> lastGroupId_;
  bool resyncing_ = false;           // dropped a frame: wait for the next group start
  uint64_t seenWriterFailures_ = 0;  // the writer's failure count last looked at
  uint64_t pausedUntilMicros_ = 0;   // after a disk error, no new segment before this

  DeviceStatus status_;
  uint64_t logins_ = 0;
  uint64_t rateMicros_ = 0;
  uint64_t rateFrames_ = 0;
  uint64_t rateBytes_ = 0;
};

}  // namespace netsession::recorder
