// Counts every heap allocation, per thread and in the whole process: malloc, calloc, realloc,
// the aligned forms and operator new. For the tests and benchmarks that show a path allocates
// nothing; it replaces the process's allocator entry points (under a sanitizer, hooks into the
// sanitizer's allocator), so it is linked as objects into the programs that use it. glibc only.
#pragma once

#include <cstdint>

namespace netsession::test {

// Allocations made on the calling thread since it started.
uint64_t ThreadAllocations();
// Allocations made on every thread of the process.
uint64_t ProcessAllocations();

}  // namespace netsession::test
