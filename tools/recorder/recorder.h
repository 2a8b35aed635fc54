// The recorder: the devices of its shard spread over `threads` loops, each with a session group
// of its own and a writer thread to match (see RecorderLoop and Storage); the caller's thread
// drives the first loop, the others have threads of their own. Reload compares the new device
// list with the running one: added devices start, removed ones are released (with a logout),
// changed ones restart, and unchanged ones keep their connection and their open segment. The
// status, metrics and reload see one recorder, whatever the number of loops.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clocks.h"
#include "config.h"
#include "device_status.h"
#include "guarded_mutex.h"
#include "log.h"
#include "ownership_queue.h"
#include "receive_clock.h"
#include "recorder_loop.h"
#include "shard.h"
#include "storage.h"

namespace netsession::recorder {

class Recorder {
 public:
  Recorder(RecorderConfig config, Shard shard, LogFn log, Clocks clocks = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // In a fleet: records only the devices handed over through `queue`, which the first loop's
  // turns drain, passing each change to the loop of that device. Before Start().
  void FollowFleet(OwnershipQueue* queue) { fleet_ = queue; }
  // Recovers what an earlier run left, starts the writers, the loops and their devices. False
  // (with `error`) when a group cannot be created.
  bool Start(std::string* error);
  // One turn of the first loop, waiting at most timeoutMs; it publishes its devices' status
  // about once a second, as every loop does.
  void RunOnce(int32_t timeoutMs);
  // Applies a reloaded configuration, on each loop's own thread. The output folder and the
  // number of loops stay as they were started; a change of either is logged and waits for a
  // restart.
  void Reload(const RecorderConfig& config);
  // Closes every segment, releases every session (logging out) and stops the writers.
  void Shutdown();

  // The loops' last snapshots as one; safe from any thread.
  RecorderStatus Status() const;
  // When the oldest of the loops' snapshots was taken, without copying them.
  int64_t StatusTakenMicros() const;
  size_t DeviceCount() const;
  size_t LoopCount() const { return loops_.size(); }

 private:
  struct LoopTasks {
    GuardedMutex mutex;
    std::vector<std::function<void()>> tasks GUARDED_BY(mutex);
  };

  bool Owns(const std::string& name) const;
  std::vector<std::vector<const DeviceConfig*>> Split(const RecorderConfig& config) const;
  void TakeOwnershipChanges();
  void RunLoop(size_t index);

  RecorderConfig config_;
  const Shard shard_;
  OwnershipQueue* fleet_ = nullptr;
  std::set<std::string> fleetOwned_;  // what the fleet handed over, configured or not
  LogFn log_;
  const Clocks clocks_;
  ClockStepLog clockSteps_;
  Storage storage_;
  std::vector<std::unique_ptr<RecorderLoop>> loops_;
  std::vector<std::unique_ptr<LoopTasks>> tasks_;  // for the loops with threads of their own
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  int64_t startedMicros_ = 0;
  bool running_ = false;
};

// The loops `threads` asks for: itself, or with 0 ("auto") one per core this process may use.
size_t LoopsFor(uint32_t threads);

}  // namespace netsession::recorder
