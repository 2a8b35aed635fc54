// This process's resident memory, as the kernel counts it.
#pragma once

#include <unistd.h>

#include <fstream>

namespace bench {

inline double ResidentKibibytes() {
  std::ifstream statm("/proc/self/statm");
  long total = 0;
  long resident = 0;
  statm >> total >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
}

}  // namespace bench
