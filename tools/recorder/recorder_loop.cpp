#include "recorder_loop.h"

#include <chrono>
#include <thread>

namespace netsession::recorder {
namespace {

constexpr uint64_t kPublishIntervalMicros = 1000000;

}  // namespace

RecorderLoop::~RecorderLoop() {
  Shutdown();
}

bool RecorderLoop::Start(const RecorderConfig& config,
                         const std::vector<const DeviceConfig*>& devices) {
  group_ = NETSESSION_GroupCreate();
  if (!group_) return false;
  NETSESSION_GroupSetReconnectDelay(group_, config.reconnectMinMs, config.reconnectMaxMs);
  queueBytes_ = config.queueBytes;
  for (const DeviceConfig* device : devices) AddDevice(*device);
  Publish(clocks_.steadyMicros());
  return true;
}

void RecorderLoop::AddDevice(const DeviceConfig& device) {
  auto recorder = DeviceRecorder::Create(device, lane_, queueBytes_, log_);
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
  deviceCount_ = devices_.size();
}

void RecorderLoop::RemoveDevice(const std::string& name) {
  const auto found = devices_.find(name);
  if (found == devices_.end()) return;
  NETSESSION_GroupRemove(group_, found->second->session());
  devices_.erase(found);  // closes the segment and releases the session, with its logout
  deviceCount_ = devices_.size();
}

// Called from the group's C code, which no exception may cross: one that a device's event
// raises (memory, most likely) costs that event, and says so.
void RecorderLoop::OnGroupEvent(void* context, NetSession*, void* user, uint32_t event) {
  auto* loop = static_cast<RecorderLoop*>(context);
  auto* device = static_cast<DeviceRecorder*>(user);
  try {
    const uint64_t steady = loop->clocks_.steadyMicros();
    const auto time = loop->receiveClock_.Now(steady, loop->clocks_.wallMicros());
    if (time.stepMicros != 0) loop->OnClockStep(time.stepMicros, steady);
    device->OnEvent(event, steady, time.micros);
  } catch (const std::exception& error) {
    loop->log_("device " + device->config().name + ": an event was lost: " + error.what());
  }
}

// Every open segment ends at a step, so that the times in each one rise; the next segments
// start at their devices' next group starts, with the new time.
void RecorderLoop::OnClockStep(int64_t stepMicros, uint64_t steadyMicros) {
  clockSteps_.Report(stepMicros, steadyMicros);
  for (auto& [name, device] : devices_) device->CloseSegment();
}

// Once a second: the end of disk trouble, and silent devices. A silent session is taken out
// of the group while its connection is closed under it, so that the group, seeing it afresh,
// finds the socket gone at once rather than at its next timer.
void RecorderLoop::WatchDevices(uint64_t steadyMicros) {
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
      deviceCount_ = devices_.size();
      continue;
    }
    ++it;
  }
}

void RecorderLoop::RunOnce(int32_t timeoutMs) {
  if (!group_) return;
  if (NETSESSION_GroupRun(group_, timeoutMs, &RecorderLoop::OnGroupEvent, this) < 0) {
    // The wait itself failed (not an interruption): pause rather than spin, and say so once.
    if (!runFailed_) log_("the session group's wait failed; retrying");
    runFailed_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  } else {
    runFailed_ = false;
  }
  const uint64_t now = clocks_.steadyMicros();
  lane_.EndTurn(now);
  if (now >= nextPublishMicros_) {
    WatchDevices(now);
    Publish(now);
  }
}

ReloadCounts RecorderLoop::Reload(const RecorderConfig& config,
                                  const std::vector<const DeviceConfig*>& devices) {
  std::map<std::string, const DeviceConfig*> wanted;
  for (const DeviceConfig* device : devices) wanted[device->name] = device;
  ReloadCounts counts;
  for (auto it = devices_.begin(); it != devices_.end();) {
    const auto found = wanted.find(it->first);
    if (found != wanted.end() && *found->second == it->second->config()) {
      ++it;
      continue;
    }
    ++(found == wanted.end() ? counts.removed : counts.restarted);
    const std::string name = it++->first;
    RemoveDevice(name);
  }
  queueBytes_ = config.queueBytes;
  for (const auto& [name, device] : wanted) {
    if (devices_.count(name)) continue;
    AddDevice(*device);
    ++counts.added;
  }
  counts.added -= counts.restarted;
  if (group_) {
    NETSESSION_GroupSetReconnectDelay(group_, config.reconnectMinMs, config.reconnectMaxMs);
  }
  lane_.Submit();
  Publish(clocks_.steadyMicros());
  return counts;
}

// Every device logs out first, however long the disk takes to write what is queued.
void RecorderLoop::Shutdown() {
  if (!group_) return;
  for (auto& [name, device] : devices_) {
    NETSESSION_GroupRemove(group_, device->session());
    device->CloseSegment();
    device->LogOut();
  }
  NETSESSION_GroupDestroy(group_);
  group_ = nullptr;
  lane_.Submit();
}

// In place: the devices' strings keep their storage from one snapshot to the next, so that a
// snapshot allocates nothing once the device list is stable.
void RecorderLoop::Publish(uint64_t steadyMicros) {
  nextPublishMicros_ = steadyMicros + kPublishIntervalMicros;
  GuardedLock lock(mutex_);
  publishedMicros_ = clocks_.wallMicros();
  published_.resize(devices_.size());
  size_t slot = 0;
  for (auto& [name, device] : devices_) device->Snapshot(steadyMicros, published_[slot++]);
}

int64_t RecorderLoop::CopyStatus(std::vector<DeviceStatus>& into) const {
  GuardedLock lock(mutex_);
  into.insert(into.end(), published_.begin(), published_.end());
  return publishedMicros_;
}

}  // namespace netsession::recorder

namespace netsession::recorder {

int64_t RecorderLoop::PublishedMicros() const {
  GuardedLock lock(mutex_);
  return publishedMicros_;
}

}  // namespace netsession::recorder
