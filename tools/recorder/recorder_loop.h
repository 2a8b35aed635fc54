// One loop thread's share of the recorder: its devices in a session group of its own, fed to
// its own writer through its lane, and the snapshot of their status it publishes about once a
// second. Every call but the published snapshot's belongs to the thread that drives the loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "device_recorder.h"
#include "device_status.h"
#include "guarded_mutex.h"
#include "log.h"
#include "netsession_group.h"
#include "write_lane.h"

namespace netsession::recorder {

struct ReloadCounts {
  size_t added = 0;
  size_t restarted = 0;
  size_t removed = 0;
};

class RecorderLoop {
 public:
  RecorderLoop(WriteLane& lane, LogFn log) : lane_(lane), log_(std::move(log)) {}
  ~RecorderLoop();
  RecorderLoop(const RecorderLoop&) = delete;
  RecorderLoop& operator=(const RecorderLoop&) = delete;

  // False when the group cannot be created.
  bool Start(const RecorderConfig& config, const std::vector<const DeviceConfig*>& devices);
  // One turn of the group, waiting at most timeoutMs; publishes when a second has passed.
  void RunOnce(int32_t timeoutMs);
  // Makes the loop's devices those of `devices`, under the settings of `config`.
  ReloadCounts Reload(const RecorderConfig& config,
                      const std::vector<const DeviceConfig*>& devices);
  // Closes every segment and logs every device out; the devices stay for the last status.
  void Shutdown();
  // Releases the devices, once the writers have finished.
  void Release() { devices_.clear(); }

  void Publish(uint64_t steadyMicros) EXCLUDES(mutex_);
  // The last published snapshot's devices, appended to `into`; safe from any thread.
  int64_t CopyStatus(std::vector<DeviceStatus>& into) const EXCLUDES(mutex_);
  int64_t PublishedMicros() const EXCLUDES(mutex_);
  size_t DeviceCount() const { return deviceCount_.load(); }

 private:
  static void OnGroupEvent(void* context, NetSession* session, void* user, uint32_t event);
  void AddDevice(const DeviceConfig& device);
  void RemoveDevice(const std::string& name);

  WriteLane& lane_;
  LogFn log_;
  uint64_t queueBytes_ = 0;
  NetSessionGroup* group_ = nullptr;
  std::map<std::string, std::unique_ptr<DeviceRecorder>> devices_;
  std::atomic<size_t> deviceCount_{0};
  uint64_t nextPublishMicros_ = 0;
  bool runFailed_ = false;

  mutable GuardedMutex mutex_;
  std::vector<DeviceStatus> published_ GUARDED_BY(mutex_);
  int64_t publishedMicros_ GUARDED_BY(mutex_) = 0;
};

}  // namespace netsession::recorder
