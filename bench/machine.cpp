/*
 * Builds the line from sysconf, uname and the first model listed in /proc/cpuinfo, or "unknown
 * processor" when no such line can be read.
 */
#include "machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

namespace bench {

namespace {

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Searching backwards from position 0 matches only at the start of the line.
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return "unknown processor";
}

}  // namespace

std::string MachineDescription() {
  utsname system{};
  uname(&system);
  return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + CpuModel() + ", " +
         system.sysname + " " + system.release;
}

}  // namespace bench
