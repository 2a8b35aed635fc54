// The process's limit of open descriptors: every connection takes one, and the usual soft
// limit of 1,024 is far below the tens of thousands that one loop serves.
#pragma once

#include <sys/resource.h>

namespace devsim {

// Raises the soft limit to `wanted` where it is lower, as far as the hard limit allows;
// returns the soft limit now in force.
rlim_t RaiseDescriptorLimit(rlim_t wanted);

}  // namespace devsim
