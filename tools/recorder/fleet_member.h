// This recorder as a member of a fleet: on a thread of its own it holds a lease, registers
// under the key prefix, follows the others through a watch (on a second thread), claims and
// releases devices as FleetOwnership decides, and hands the changes to the recording loop
// through an OwnershipQueue. Nothing here waits on the loop, and the loop never waits on
// etcd. While etcd does not answer, the member keeps recording what it records and claims
// nothing; it says so once in the log and in its status.
//
// Keys, under the prefix: members/NAME = {"since": MICROS} with the member's lease, and
// owners/DEVICE = {"member": NAME, "since": MICROS} with the owning member's lease.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "etcd_client.h"
#include "fleet_config.h"
#include "fleet_ownership.h"
#include "fleet_status.h"
#include "log.h"
#include "ownership_queue.h"

namespace netsession::recorder {

class FleetMember {
 public:
  FleetMember(FleetConfig config, std::vector<std::string> devices, OwnershipQueue& queue,
              LogFn log);
  ~FleetMember();
  FleetMember(const FleetMember&) = delete;
  FleetMember& operator=(const FleetMember&) = delete;

  void Start();
  // The configured device names, after a reload; from any thread.
  void SetDevices(std::vector<std::string> devices);
  // Ends the threads and gives the lease back, so that the others take this member's
  // devices at once rather than after the lease time.
  void Stop();
  FleetStatus Status() const;

 private:
  void Run();
  void Watch();
  bool Register();
  bool KeepAlive();
  bool KeepAliveIfDue();
  bool Reconcile();
  using BatchWrite = std::function<EtcdAnswer(const std::vector<std::string>& devices)>;
  bool InBatches(const std::vector<std::string>& devices, const BatchWrite& write,
                 const std::function<void(const std::string&)>& done);
  bool Apply(const OwnershipPlan& plan, const FleetView& view);
  void StartRecording(const std::string& device);
  void SetReachable(bool reachable);
  void Publish(const FleetView& view);
  void WaitFor(int64_t micros);
  std::vector<std::string> Devices() const;

  const FleetConfig config_;
  OwnershipQueue& queue_;
  LogFn log_;
  EtcdClient client_;   // the fleet thread's
  EtcdClient watcher_;  // the watch thread's
  FleetOwnership ownership_;
  int64_t lease_ = 0;
  int64_t nextKeepAliveMicros_ = 0;
  int64_t nextReadMicros_ = 0;
  bool reachable_ = true;
  uint64_t changes_ = 0;

  mutable std::mutex mutex_;  // what follows
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopping_ = false;
  std::vector<std::string> devices_;
  FleetStatus status_;

  std::thread thread_;
  std::thread watchThread_;
};

}  // namespace netsession::recorder
