#include "recorder.h"

#include <chrono>
#include <thread>

#include "recording/wall_clock.h"
#include "steady_clock.h"

namespace netsession::recorder {
namespace {

constexpr uint64_t kStatusIntervalMicros = 1000000;

}  // namespace

Recorder::Recorder(RecorderConfig config, Shard shard, LogFn log)
    : config_(std::move(config)),
      shard_(shard),
      log_(std::move(log)),
      storage_(config_.outputDir, config_.retention, config_.totalQueueBytes, 1, log_,
               [shard](const std::string& device) { return shard.Owns(device); }) {}

Recorder::~Recorder() {
  Shutdown();
}

bool Recorder::Start(std::string* error) {
  group_ = NETSESSION_GroupCreate();
  if (!group_) {
    *error = "cannot create the session group";
    return false;
  }
  NETSESSION_GroupSetReconnectDelay(group_, config_.reconnectMinMs, config_.reconnectMaxMs);
  startedMicros_ = recording::WallClockMicros();
  storage_.Start();
  for (const auto& device : config_.devices) AddDevice(device);
  PublishStatus();
  return true;
}

bool Recorder::Owns(const std::string& name) const {
  return shard_.Owns(name) && (!fleet_ || fleetOwned_.count(name) > 0);
}

void Recorder::TakeOwnershipChanges() {
  if (!fleet_) return;
  for (const auto& change : fleet_->Take()) {
    if (!change.record) {
      fleetOwned_.erase(change.device);
      RemoveDevice(change.device);
      continue;
    }
    fleetOwned_.insert(change.device);
    if (devices_.count(change.device)) continue;
    for (const auto& device : config_.devices) {
      if (device.name == change.device) AddDevice(device);
    }
  }
}

void Recorder::AddDevice(const DeviceConfig& device) {
  if (!Owns(device.name)) return;
  auto recorder = DeviceRecorder::Create(device, storage_.lane(0), config_.queueBytes, log_);
  if (!recorder) {
    log_("device " + device.name + ": the library refused its settings; not recorded");
    return;
  }
  NETSESSION_GroupAdd(group_, recorder->session(), recorder.get());
  devices_[device.name] = std::move(recorder);
}

void Recorder::RemoveDevice(const std::string& name) {
  const auto found = devices_.find(name);
  if (found == devices_.end()) return;
  NETSESSION_GroupRemove(group_, found->second->session());
  devices_.erase(found);  // closes the segment and releases the session, with its logout
}

void Recorder::OnGroupEvent(void*, NetSession*, void* user, uint32_t event) {
  static_cast<DeviceRecorder*>(user)->OnEvent(event, SteadyMicros(), recording::WallClockMicros());
}

void Recorder::RunOnce(int32_t timeoutMs) {
  if (!group_) return;
  TakeOwnershipChanges();
  if (NETSESSION_GroupRun(group_, timeoutMs, &Recorder::OnGroupEvent, this) < 0) {
    // The wait itself failed (not an interruption): pause rather than spin, and say so once.
    if (!runFailed_) log_("the session group's wait failed; retrying");
    runFailed_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  } else {
    runFailed_ = false;
  }
  const uint64_t now = SteadyMicros();
  storage_.lane(0).EndTurn(now);
  if (now >= nextStatusMicros_) PublishStatus();
}

void Recorder::Reload(const RecorderConfig& config) {
  if (config.outputDir != config_.outputDir) {
    log_("reload: output_dir keeps its value until a restart");
  }
  std::map<std::string, const DeviceConfig*> wanted;
  for (const auto& device : config.devices) {
    if (Owns(device.name)) wanted[device.name] = &device;
  }
  size_t removed = 0, restarted = 0, added = 0;
  for (auto it = devices_.begin(); it != devices_.end();) {
    const auto found = wanted.find(it->first);
    if (found != wanted.end() && *found->second == it->second->config()) {
      ++it;
      continue;
    }
    ++(found == wanted.end() ? removed : restarted);
    const std::string name = it++->first;
    RemoveDevice(name);
  }
  for (const auto& [name, device] : wanted) {
    if (devices_.count(name)) continue;
    AddDevice(*device);
    ++added;
  }
  added -= restarted;
  const std::string outputDir = config_.outputDir;
  config_ = config;
  config_.outputDir = outputDir;
  storage_.SetRetention(config_.retention);
  storage_.budget().SetLimit(config_.totalQueueBytes);
  NETSESSION_GroupSetReconnectDelay(group_, config_.reconnectMinMs, config_.reconnectMaxMs);
  log_("reload: " + std::to_string(devices_.size()) + " devices, " + std::to_string(added) +
       " added, " + std::to_string(restarted) + " restarted, " + std::to_string(removed) +
       " removed");
  PublishStatus();
}

// Every device logs out first, however long the disk takes to write what is queued; the
// sessions are freed only after the writer has finished every segment, so that the last
// status holds the final counts of every device.
void Recorder::Shutdown() {
  if (!group_) return;
  for (auto& [name, device] : devices_) {
    NETSESSION_GroupRemove(group_, device->session());
    device->CloseSegment();
    device->LogOut();
  }
  NETSESSION_GroupDestroy(group_);
  group_ = nullptr;
  storage_.Stop();
  PublishStatus();
  devices_.clear();
}

// In place: the devices' strings keep their storage from one snapshot to the next, so that a
// snapshot allocates nothing once the device list is stable.
void Recorder::PublishStatus() {
  const uint64_t now = SteadyMicros();
  nextStatusMicros_ = now + kStatusIntervalMicros;
  std::lock_guard lock(statusMutex_);
  status_.startedMicros = startedMicros_;
  status_.takenMicros = recording::WallClockMicros();
  status_.shardIndex = shard_.index;
  status_.shardCount = shard_.count;
  status_.diskBytes = storage_.TotalClosedBytes();
  status_.devices.resize(devices_.size());
  size_t slot = 0;
  for (auto& [name, device] : devices_) {
    DeviceStatus& into = status_.devices[slot++];
    device->Snapshot(now, into);
    status_.diskBytes += into.openSegmentBytes;
  }
}

RecorderStatus Recorder::Status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

}  // namespace netsession::recorder
