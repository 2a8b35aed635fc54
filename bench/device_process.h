// The devices of one many-session run: simulators in a child process, each on its own thread
// there, so that neither their CPU time nor their descriptors count against the host under
// measurement, and every run starts on fresh ports with fresh counters.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "devsim.h"

namespace bench {

// What a simulator has done, as the child reports it when it stops.
struct DeviceCounts {
  uint64_t connectionsAccepted = 0;
  uint64_t loginsOk = 0;
  uint64_t keepAlives = 0;
  uint64_t messagesSent = 0;
};

class DeviceProcess {
 public:
  // Forks and starts one simulator per entry of `devices`. Must be called while this
  // process runs no thread but the caller's.
  explicit DeviceProcess(const std::vector<devsim::Options>& devices);
  ~DeviceProcess();
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;

  // Every simulator listens (or, for a dead one, holds its port).
  bool ok() const { return !ports_.empty(); }
  // The port of simulator `index`, in the order of `devices`.
  uint16_t Port(size_t index) const { return ports_[index]; }
  // Stops the simulators and returns their counts, in the order of `devices`; empty when the
  // child did not report.
  std::vector<DeviceCounts> Stop();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;    // closing it stops the child
  int fromChild_ = -1;  // ports, then counts
  std::vector<uint16_t> ports_;
};

}  // namespace bench
