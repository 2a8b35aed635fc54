#include "recorder.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace netsession::recorder {
namespace {

constexpr uint64_t kStatusIntervalMicros = 1000000;

}  // namespace

Recorder::Recorder(RecorderConfig config, Shard shard, LogFn log, Clocks clocks)
    : config_(std::move(config)),
      shard_(shard),
      log_(std::move(log)),
      clocks_(std::move(clocks)),
      storage_(
          config_.outputDir, config_.retention, config_.totalQueueBytes, 1, log_,
          [shard](const std::string& device) { return shard.Owns(device); }, clocks_) {}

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
  startedMicros_ = clocks_.wallMicros();
  storage_.Start();
  for (const auto& device : config_.devices) AddDevice(device);
  PublishStatus();
  return true;
}

void Recorder::AddDevice(const DeviceConfig& device) {
  if (!shard_.Owns(device.name)) return;
  auto recorder = DeviceRecorder::Create(device, storage_.lane(0), config_.queueBytes, log_);
  if (!recorder) {
    log_("device " + device.name + ": the library refused its settings; not recorded");
    return;
  }
  if (NETSESSION_GroupAdd(group_, recorder->session(), recorder.get()) != 0) {
    log_("device " + device.name +
         ": the session group cannot take it (out of memory); not recorded");
    return;
  }
  devices_[device.name] = std::move(recorder);
}

void Recorder::RemoveDevice(const std::string& name) {
  const auto found = devices_.find(name);
  if (found == devices_.end()) return;
  NETSESSION_GroupRemove(group_, found->second->session());
  devices_.erase(found);  // closes the segment and releases the session, with its logout
}

// Called from the group's C code, which no exception may cross: one that a device's event
// raises (memory, most likely) costs that event, and says so.
void Recorder::OnGroupEvent(void* context, NetSession*, void* user, uint32_t event) {
  auto* recorder = static_cast<Recorder*>(context);
  auto* device = static_cast<DeviceRecorder*>(user);
  try {
    const uint64_t steady = recorder->clocks_.steadyMicros();
    const auto time = recorder->receiveClock_.Now(steady, recorder->clocks_.wallMicros());
    if (time.stepMicros != 0) recorder->OnClockStep(time.stepMicros);
    device->OnEvent(event, steady, time.micros);
  } catch (const std::exception& error) {
    recorder->log_("device " + device->config().name + ": an event was lost: " + error.what());
  }
}

// Every open segment ends at a step, so that the times in each one rise; the next segments
// start at their devices' next group starts, with the new time.
void Recorder::OnClockStep(int64_t stepMicros) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%+.3f", static_cast<double>(stepMicros) / 1e6);
  log_(std::string("the wall clock stepped by ") + seconds +
       " s; every open segment ends, and the next ones carry the new time");
  for (auto& [name, device] : devices_) device->CloseSegment();
}

void Recorder::RunOnce(int32_t timeoutMs) {
  if (!group_) return;
  if (NETSESSION_GroupRun(group_, timeoutMs, &Recorder::OnGroupEvent, this) < 0) {
    // The wait itself failed (not an interruption): pause rather than spin, and say so once.
    if (!runFailed_) log_("the session group's wait failed; retrying");
    runFailed_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  } else {
    runFailed_ = false;
  }
  const uint64_t now = clocks_.steadyMicros();
  storage_.lane(0).EndTurn(now);
  if (now >= nextStatusMicros_) {
    WatchDevices(now);
    PublishStatus();
  }
}

// Once a second: the end of disk trouble, and silent devices. A silent session is taken out
// of the group while its connection is closed under it, so that the group, seeing it afresh,
// finds the socket gone at once rather than at its next timer.
void Recorder::WatchDevices(uint64_t steadyMicros) {
  for (auto it = devices_.begin(); it != devices_.end();) {
    DeviceRecorder& device = *it->second;
    device.CheckDiskTrouble(steadyMicros);
    if (!device.Silent(steadyMicros)) {
      ++it;
      continue;
    }
    NETSESSION_GroupRemove(group_, device.session());
    device.DisconnectSilent();
    if (NETSESSION_GroupAdd(group_, device.session(), &device) != 0) {
      log_("device " + it->first +
           ": the session group cannot take it back (out of memory); not recorded until a reload");
      it = devices_.erase(it);
      continue;
    }
    ++it;
  }
}

void Recorder::Reload(const RecorderConfig& config) {
  if (config.outputDir != config_.outputDir) {
    log_("reload: output_dir keeps its value until a restart");
  }
  std::map<std::string, const DeviceConfig*> wanted;
  for (const auto& device : config.devices) {
    if (shard_.Owns(device.name)) wanted[device.name] = &device;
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
  const uint64_t now = clocks_.steadyMicros();
  nextStatusMicros_ = now + kStatusIntervalMicros;
  std::lock_guard lock(statusMutex_);
  status_.startedMicros = startedMicros_;
  status_.takenMicros = clocks_.wallMicros();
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
