// CPU time and wake-ups of every thread of this process, as the kernel counts them in
// /proc/self/task, so that a benchmark can split a host's cost between its threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bench {

struct ThreadUsage {
  std::string name;
  double cpuSeconds = 0;  // user and system
  uint64_t wakeups = 0;   // voluntary context switches: each is a wait that ended
};

// By thread id.
std::map<int, ThreadUsage> ThreadUsages();

}  // namespace bench
