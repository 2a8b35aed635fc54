// Many waits on the file system at once: each runs on one of several short-lived threads, so
// that the file system handles them side by side rather than one after another.
#pragma once

#include <cstddef>
#include <functional>

namespace netsession::recorder {

// Up to this many threads, one for each `perThread` items; fewer items run on the caller.
inline constexpr size_t kMaxSpreadThreads = 16;

// Calls `each` once for every index below `count`, from whichever thread; returns when all
// have returned. `each` must not throw.
void SpreadWork(size_t count, size_t perThread, const std::function<void(size_t)>& each);

}  // namespace netsession::recorder
