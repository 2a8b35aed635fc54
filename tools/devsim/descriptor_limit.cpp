/*
 * Raises the soft descriptor limit and reports the result, or 0 if the limit cannot be read.
 */
#include "descriptor_limit.h"

#include <algorithm>

namespace devsim {

rlim_t RaiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur >= wanted) return limit.rlim_cur;
  // Soft 1,024, hard 4,096 and wanted 10,000 give 4,096.
  const rlim_t raised = std::min(limit.rlim_max, wanted);
  if (raised <= limit.rlim_cur) return limit.rlim_cur;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = raised;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? raised : before;
}

}  // namespace devsim
