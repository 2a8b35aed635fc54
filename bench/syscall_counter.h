// Counts the socket system calls made on the calling thread (receives and readiness waits), so that
// a benchmark can show how close a client stays to the floor of two receives per message. Linked
// only into the benchmark programs.
#pragma once

#include <cstdint>

namespace bench {

struct SystemCalls {
  uint64_t receives = 0;
  uint64_t waits = 0;  // poll, ppoll and epoll_wait
};

// The calls made on this thread since it started.
SystemCalls ThreadSystemCalls();
// write, pwrite and pwritev made on every thread of the process.
uint64_t ProcessWrites();

}  // namespace bench
