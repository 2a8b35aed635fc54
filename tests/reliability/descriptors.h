// The process's open descriptors, counted from /proc/self/fd, and its descriptor limit.
#pragma once

#include <sys/resource.h>

#include <filesystem>

namespace reliability {

// The count includes the descriptor the listing itself holds open, the same each time.
inline int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Raises the soft descriptor limit to at least `wanted`, within the hard limit.
inline bool RaiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace reliability
