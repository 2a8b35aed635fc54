// Counts every heap allocation made on one thread while the counter is armed on it: malloc,
// calloc, realloc, the aligned forms and operator new. Linked into its own test executable,
// since it replaces the process's allocator entry points.
#pragma once

#include <cstdint>

namespace reliability {

// Starts counting, from 0, the allocations of the calling thread.
void ArmAllocationCounter();
// Stops counting on the calling thread and returns the count.
uint64_t DisarmAllocationCounter();

}  // namespace reliability
