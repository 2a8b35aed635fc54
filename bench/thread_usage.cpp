/*
 * Lists the process's threads and fills one record for each from its stat and status files. A
 * thread may end between the listing and the reading; its fields then keep their defaults.
 */
#include "thread_usage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// utime and stime, the 14th and 15th fields of stat; the name in parentheses may hold spaces.
void ReadStat(const std::string& folder, ThreadUsage& usage) {
  std::ifstream in(folder + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t open = text.find('(');
  // The last parenthesis is sought because the name may contain some itself.
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return;
  usage.name = text.substr(open + 1, close - open - 1);
  // Skips ") ", so the first word read is field 3, where the index starts.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  uint64_t user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
  usage.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void ReadWakeups(const std::string& folder, ThreadUsage& usage) {
  std::ifstream in(folder + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(in, line);) {
    // Matching at the line's start leaves out "nonvoluntary_ctxt_switches:", which contains the
    // same key.
    if (line.rfind(key, 0) == 0) usage.wakeups = std::stoull(line.substr(key.size()));
  }
}

}  // namespace

std::map<int, ThreadUsage> ThreadUsages() {
  std::map<int, ThreadUsage> usages;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string folder = task.path().string();
    ThreadUsage usage;
    ReadStat(folder, usage);
    ReadWakeups(folder, usage);
    usages[std::stoi(task.path().filename().string())] = usage;
  }
  return usages;
}

}  // namespace bench
