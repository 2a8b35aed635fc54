/*
 * Drives one session group and the device recorders attached to it. Each RunOnce lets the group
 * deliver events to OnGroupEvent, which passes them to the recorder registered with that session,
 * then ends the lane's turn and publishes a snapshot when one is due. Reload changes the device
 * set between turns. Shutdown takes the sessions out of the group but keeps the recorders, so one
 * more Publish can read their final state before Release. Only the snapshot is behind the mutex;
 * the device count is atomic.
 */
#include "recorder_loop.h"

#include <chrono>
#include <thread>

#include "recording/wall_clock.h"
#include "steady_clock.h"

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
  // Set before the devices are added, because AddDevice passes it to each new recorder.
  queueBytes_ = config.queueBytes;
  for (const DeviceConfig* device : devices) AddDevice(*device);
  // Gives status readers the device list before the first turn.
  Publish(SteadyMicros());
  return true;
}

// A refused device stays out of devices_, so the next Reload that still lists it tries again.
void RecorderLoop::AddDevice(const DeviceConfig& device) {
  auto recorder = DeviceRecorder::Create(device, lane_, queueBytes_, log_);
  if (!recorder) {
    log_("device " + device.name + ": the library refused its settings; not recorded");
    return;
  }
  // The group keeps the raw pointer and hands it back to OnGroupEvent. Moving the unique_ptr into
  // the map does not move the recorder itself, so the pointer stays valid.
  NETSESSION_GroupAdd(group_, recorder->session(), recorder.get());
  devices_[device.name] = std::move(recorder);
  deviceCount_ = devices_.size();
}

void RecorderLoop::RemoveDevice(const std::string& name) {
  const auto found = devices_.find(name);
  if (found == devices_.end()) return;
  // Must come before the erase, or the group would still hold a pointer to a destroyed recorder.
  NETSESSION_GroupRemove(group_, found->second->session());
  devices_.erase(found);  // closes the segment and releases the session, with its logout
  deviceCount_ = devices_.size();
}

void RecorderLoop::OnGroupEvent(void*, NetSession*, void* user, uint32_t event) {
  static_cast<DeviceRecorder*>(user)->OnEvent(event, SteadyMicros(), recording::WallClockMicros());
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
  const uint64_t now = SteadyMicros();
  lane_.EndTurn(now);
  // The time is taken after the wait, so a long turn publishes at once when it ends.
  if (now >= nextPublishMicros_) Publish(now);
}

ReloadCounts RecorderLoop::Reload(const RecorderConfig& config,
                                  const std::vector<const DeviceConfig*>& devices) {
  // Keyed by name: if a name is listed twice, the last entry counts.
  std::map<std::string, const DeviceConfig*> wanted;
  for (const DeviceConfig* device : devices) wanted[device->name] = device;
  ReloadCounts counts;
  for (auto it = devices_.begin(); it != devices_.end();) {
    const auto found = wanted.find(it->first);
    // Any difference in a device's settings leads to removal here and a fresh start below, since
    // running recorders are not altered in place.
    if (found != wanted.end() && *found->second == it->second->config()) {
      ++it;
      continue;
    }
    ++(found == wanted.end() ? counts.removed : counts.restarted);
    // The iterator moves on before the erase invalidates it, and the name is copied because the
    // erase destroys the key it came from.
    const std::string name = it++->first;
    RemoveDevice(name);
  }
  queueBytes_ = config.queueBytes;
  for (const auto& [name, device] : wanted) {
    if (devices_.count(name)) continue;
    AddDevice(*device);
    ++counts.added;
  }
  // The loop above counts restarted devices as added too: 2 new and 1 changed give 3, less 1
  // restarted, so 2.
  counts.added -= counts.restarted;
  if (group_) {
    NETSESSION_GroupSetReconnectDelay(group_, config.reconnectMinMs, config.reconnectMaxMs);
  }
  lane_.Submit();
  Publish(SteadyMicros());
  return counts;
}

// Every device logs out first, however long the disk takes to write what is queued.
void RecorderLoop::Shutdown() {
  // A null group makes a second call, such as the destructor's, do nothing.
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
  // Counted from this snapshot, not from a fixed schedule, so a late turn is not followed by a
  // burst: published at 5300000, next due at 6300000.
  nextPublishMicros_ = steadyMicros + kPublishIntervalMicros;
  GuardedLock lock(mutex_);
  publishedMicros_ = recording::WallClockMicros();
  published_.resize(devices_.size());
  size_t slot = 0;
  for (auto& [name, device] : devices_) device->Snapshot(steadyMicros, published_[slot++]);
}

// The devices and the returned time are read under one lock, so they belong to the same snapshot.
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
