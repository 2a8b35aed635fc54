/*
 * Compares two page counts read afresh from /proc on each call. A count that can't be read comes
 * out as -1 or 0 and is reported as no pressure.
 */
#include "tcp_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

namespace {

// Pages the kernel's TCP sockets use now, from "TCP: inuse .. mem N" in /proc/net/sockstat.
long TcpPagesInUse() {
  std::ifstream sockstat("/proc/net/sockstat");
  std::string line;
  while (std::getline(sockstat, line)) {
    // Other protocols' lines, such as UDP's, can have a "mem" field too, so only the TCP line may
    // be searched.
    if (line.rfind("TCP:", 0) != 0) continue;
    std::istringstream fields(line);
    std::string word;
    while (fields >> word) {
      long pages = 0;
      if (word == "mem" && fields >> pages) return pages;
    }
  }
  return -1;
}

long PressureThresholdPages() {
  std::ifstream limits("/proc/sys/net/ipv4/tcp_mem");
  long low = 0;
  long pressure = -1;
  limits >> low >> pressure;
  return pressure;
}

}  // namespace

bool TcpMemoryUnderPressure() {
  const long inUse = TcpPagesInUse();
  const long threshold = PressureThresholdPages();
  return inUse >= 0 && threshold > 0 && inUse >= threshold;
}

}  // namespace bench
