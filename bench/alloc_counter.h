// Counts the heap allocations made on the calling thread, so a benchmark can show that the
// library's per-message path allocates nothing. Linked only into the benchmark programs.
#pragma once

#include <cstdint>

namespace bench {

// malloc, calloc, realloc and the aligned forms (and so every operator new) made on this
// thread since it started.
uint64_t ThreadAllocations();
// The same, made on every thread of the process.
uint64_t ProcessAllocations();

}  // namespace bench
