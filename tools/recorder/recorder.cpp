/*
 * Spreads device recording over several loops by a hash of the device name. Loop 0 runs on the
 * caller's thread inside RunOnce, and each further loop runs RunLoop on a thread of its own. Work
 * for those loops travels as tasks that they run in queue order between turns, so a loop's devices
 * are changed by its own thread while it runs. Ownership changes are queued without waiting,
 * whereas a reload waits for every loop. Start comes first, and Start, RunOnce, Reload and
 * Shutdown belong to one thread because running_ and config_ have no lock.
 */
#include "recorder.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <future>

namespace netsession::recorder {
namespace {

// Short enough that a stop or a reload is seen at once, long enough to cost nothing when idle.
constexpr int32_t kLoopTimeoutMs = 100;

// FNV-1a: the same device lands on the same loop in every run and across reloads.
size_t NameHash(const std::string& name) {
  // Unsigned arithmetic wraps modulo 2^64, which the hash relies on.
  uint64_t hash = 14695981039346656037ull;
  // The cast keeps the hash the same where char is signed: a byte such as 0xE9 would otherwise be
  // sign-extended and flip the upper bits too.
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return static_cast<size_t>(hash);
}

}  // namespace

// The affinity mask counts the cores this process may run on, not those installed: pinned to 2 of
// 16, it gets 2 loops. If the mask cannot be read, one loop is used.
size_t LoopsFor(uint32_t threads) {
  if (threads > 0) return threads;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

// The initialisers of storage_ read config_, log_ and clocks_, so the class must go on declaring
// those before it. The loops hold references to lanes inside storage_ and are declared after it,
// so that they are destroyed first.
Recorder::Recorder(RecorderConfig config, Shard shard, LogFn log, Clocks clocks)
    : config_(std::move(config)),
      shard_(shard),
      log_(std::move(log)),
      clocks_(std::move(clocks)),
      clockSteps_(log_),
      storage_(
          config_.outputDir, config_.retention, config_.totalQueueBytes, LoopsFor(config_.threads),
          log_, [shard](const std::string& device) { return shard.Owns(device); }, clocks_) {
  for (size_t i = 0; i < storage_.lanes(); ++i) {
    loops_.push_back(std::make_unique<RecorderLoop>(storage_.lane(i), log_, clocks_, clockSteps_));
    // Loop 0 gets an entry as well, though nothing is queued there, so that one index serves both
    // vectors.
    tasks_.push_back(std::make_unique<LoopTasks>());
  }
}

Recorder::~Recorder() {
  Shutdown();
}

bool Recorder::Owns(const std::string& name) const {
  return shard_.Owns(name) && (!fleet_ || fleetOwned_.count(name) > 0);
}

// Gives one list per loop, empty where no owned device hashes to it; a hash of 10 with 4 loops
// goes to list 2. The pointers lead into config.devices and are valid only while that vector is
// unchanged.
std::vector<std::vector<const DeviceConfig*>> Recorder::Split(const RecorderConfig& config) const {
  std::vector<std::vector<const DeviceConfig*>> split(loops_.size());
  for (const auto& device : config.devices) {
    if (Owns(device.name)) split[NameHash(device.name) % loops_.size()].push_back(&device);
  }
  return split;
}

// Each loop the changes touch takes its new device list as a reload with unchanged settings,
// which starts and stops only those devices. The other loops get it as a task with copies of
// what it needs, and the first loop goes on without waiting for them.
void Recorder::TakeOwnershipChanges() {
  if (!fleet_) return;
  const auto changes = fleet_->Take();
  if (changes.empty()) return;
  // A set, so a loop with several changed devices is reloaded once, after all changes are applied.
  // They apply in order: a device handed over and then taken back in one batch ends up not owned.
  std::set<size_t> touched;
  for (const auto& change : changes) {
    if (change.record) {
      fleetOwned_.insert(change.device);
    } else {
      fleetOwned_.erase(change.device);
    }
    touched.insert(NameHash(change.device) % loops_.size());
  }
  const auto split = Split(config_);
  for (const size_t i : touched) {
    if (i == 0) {
      loops_[0]->Reload(config_, split[0]);
      continue;
    }
    // The split points into config_, which a later Reload may replace before the other loop
    // reaches this task, hence the copies.
    auto config = std::make_shared<RecorderConfig>(config_);
    auto devices = std::make_shared<std::vector<DeviceConfig>>();
    for (const DeviceConfig* device : split[i]) devices->push_back(*device);
    GuardedLock lock(tasks_[i]->mutex);
    tasks_[i]->tasks.push_back([this, i, config, devices] {
      std::vector<const DeviceConfig*> list;
      for (const auto& device : *devices) list.push_back(&device);
      loops_[i]->Reload(*config, list);
    });
  }
}

bool Recorder::Start(std::string* error) {
  startedMicros_ = clocks_.wallMicros();
  storage_.Start();
  const auto split = Split(config_);
  for (size_t i = 0; i < loops_.size(); ++i) {
    // Groups and devices are set up here on the caller's thread, before any loop thread exists.
    if (!loops_[i]->Start(config_, split[i])) {
      *error = "cannot create the session group";
      return false;
    }
  }
  running_ = true;
  for (size_t i = 1; i < loops_.size(); ++i) {
    threads_.emplace_back([this, i] { RunLoop(i); });
    ::pthread_setname_np(threads_.back().native_handle(), "ns-loop");
  }
  return true;
}

void Recorder::RunLoop(size_t index) {
  RecorderLoop& loop = *loops_[index];
  LoopTasks& pending = *tasks_[index];
  std::vector<std::function<void()>> tasks;
  while (!stopping_) {
    loop.RunOnce(kLoopTimeoutMs);
    {
      // The swap keeps the lock short: tasks can be queued while earlier ones, perhaps a long
      // reload, are running.
      GuardedLock lock(pending.mutex);
      tasks.swap(pending.tasks);
    }
    for (auto& task : tasks) task();
    tasks.clear();
  }
  // The loop logs its devices out on its own thread, before Shutdown's join returns.
  loop.Shutdown();
}

void Recorder::RunOnce(int32_t timeoutMs) {
  if (!running_) return;
  // Changes are taken before the turn, so loop 0 already runs it with its new devices.
  TakeOwnershipChanges();
  loops_[0]->RunOnce(timeoutMs);
}

// Loops other than 0 pick the reload up after their current turn, so this call can block for about
// kLoopTimeoutMs plus the time their reloads take. It must not overlap Shutdown, as a stopped loop
// runs no more tasks and the wait would not end.
void Recorder::Reload(const RecorderConfig& config) {
  if (!running_) return;
  if (config.outputDir != config_.outputDir) {
    log_("reload: output_dir keeps its value until a restart");
  }
  if (LoopsFor(config.threads) != loops_.size()) {
    log_("reload: threads keeps its value until a restart");
  }
  const std::string outputDir = config_.outputDir;
  config_ = config;
  config_.outputDir = outputDir;
  storage_.SetRetention(config_.retention);
  storage_.budget().SetLimit(config_.totalQueueBytes);
  // Must follow the assignment to config_, since the lists point into its devices.
  const auto split = Split(config_);
  std::vector<ReloadCounts> counts(loops_.size());
  std::vector<std::future<void>> done;
  for (size_t i = 1; i < loops_.size(); ++i) {
    // The task refers to locals of this call and to config_; they stay valid because every future
    // is waited for below. Each task writes only its own slot of counts, so the slots need no
    // lock.
    auto task = std::make_shared<std::packaged_task<void()>>(
        [&, i] { counts[i] = loops_[i]->Reload(config_, split[i]); });
    done.push_back(task->get_future());
    GuardedLock lock(tasks_[i]->mutex);
    tasks_[i]->tasks.push_back([task] { (*task)(); });
  }
  counts[0] = loops_[0]->Reload(config_, split[0]);
  for (auto& loop : done) loop.wait();
  ReloadCounts total;
  for (const auto& loop : counts) {
    total.added += loop.added;
    total.restarted += loop.restarted;
    total.removed += loop.removed;
  }
  log_("reload: " + std::to_string(DeviceCount()) + " devices, " + std::to_string(total.added) +
       " added, " + std::to_string(total.restarted) + " restarted, " +
       std::to_string(total.removed) + " removed");
}

// The sessions are freed only after the writers have finished every segment, so that the
// last status holds the final counts of every device.
void Recorder::Shutdown() {
  if (!running_) return;
  running_ = false;
  stopping_ = true;
  // After the join no other thread drives a loop, so this thread may publish and release them all.
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  loops_[0]->Shutdown();
  storage_.Stop();
  const uint64_t now = clocks_.steadyMicros();
  for (auto& loop : loops_) loop->Publish(now);
  for (auto& loop : loops_) loop->Release();
}

RecorderStatus Recorder::Status() const {
  RecorderStatus status;
  status.startedMicros = startedMicros_;
  status.shardIndex = shard_.index;
  status.shardCount = shard_.count;
  // Starts at the maximum so that the oldest snapshot wins: loops at 5000000 and 4200000 give
  // 4200000.
  status.takenMicros = INT64_MAX;
  for (const auto& loop : loops_) {
    status.takenMicros = std::min(status.takenMicros, loop->CopyStatus(status.devices));
  }
  // Each loop's part is already in name order, but the parts are merely appended one after
  // another.
  std::sort(status.devices.begin(), status.devices.end(),
            [](const DeviceStatus& a, const DeviceStatus& b) { return a.name < b.name; });
  // Closed segments plus those still being written: 900 closed bytes with open segments of 60 and
  // 40 give 1000.
  status.diskBytes = storage_.TotalClosedBytes();
  for (const auto& device : status.devices) status.diskBytes += device.openSegmentBytes;
  return status;
}

int64_t Recorder::StatusTakenMicros() const {
  int64_t taken = INT64_MAX;
  for (const auto& loop : loops_) taken = std::min(taken, loop->PublishedMicros());
  return taken;
}

size_t Recorder::DeviceCount() const {
  size_t count = 0;
  for (const auto& loop : loops_) count += loop->DeviceCount();
  return count;
}

}  // namespace netsession::recorder
