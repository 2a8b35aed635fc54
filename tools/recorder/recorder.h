// The recorder: every device of its shard in one session group, driven by the caller's
// thread, and one writer thread for the disk. Reload compares the new device list with the
// running one: added devices start, removed ones are released (with a logout), changed ones
// restart, and unchanged ones keep their connection and their open segment.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "config.h"
#include "device_recorder.h"
#include "device_status.h"
#include "log.h"
#include "netsession_group.h"
#include "ownership_queue.h"
#include "shard.h"
#include "storage.h"

namespace netsession::recorder {

class Recorder {
 public:
  Recorder(RecorderConfig config, Shard shard, LogFn log);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // In a fleet: records only the devices handed over through `queue`, which each turn
  // drains. Before Start().
  void FollowFleet(OwnershipQueue* queue) { fleet_ = queue; }
  // Recovers what an earlier run left, starts the writer and adds the devices. False (with
  // `error`) when the group cannot be created.
  bool Start(std::string* error);
  // One turn of the group, waiting at most timeoutMs; refreshes the status about once a
  // second.
  void RunOnce(int32_t timeoutMs);
  // Applies a reloaded configuration. The output folder stays as it was started; a change of
  // it is logged and waits for a restart.
  void Reload(const RecorderConfig& config);
  // Closes every segment, releases every session (logging out) and stops the writer.
  void Shutdown();

  // The last snapshot; safe from any thread.
  RecorderStatus Status() const;
  size_t DeviceCount() const { return devices_.size(); }

 private:
  static void OnGroupEvent(void* context, NetSession* session, void* user, uint32_t event);
  bool Owns(const std::string& name) const;
  void TakeOwnershipChanges();
  void AddDevice(const DeviceConfig& device);
  void RemoveDevice(const std::string& name);
  void PublishStatus();

  RecorderConfig config_;
  const Shard shard_;
  OwnershipQueue* fleet_ = nullptr;
  std::set<std::string> fleetOwned_;  // what the fleet handed over, configured or not
  LogFn log_;
  Storage storage_;
  NetSessionGroup* group_ = nullptr;
  std::map<std::string, std::unique_ptr<DeviceRecorder>> devices_;
  int64_t startedMicros_ = 0;
  uint64_t nextStatusMicros_ = 0;
  bool runFailed_ = false;

  mutable std::mutex statusMutex_;
  RecorderStatus status_;
};

}  // namespace netsession::recorder
