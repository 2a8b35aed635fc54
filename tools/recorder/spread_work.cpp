/*
 * Splits the indexes below a count among threads by stride and joins them before returning, so the
 * locals they refer to stay alive.
 */
#include "spread_work.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace netsession::recorder {

void SpreadWork(size_t count, size_t perThread, const std::function<void(size_t)>& each) {
  // With 100 items and 10 per thread, 10 helpers run and helper 3 takes 3, 13, 23 up to 93; 15
  // items give one helper and stay on the caller.
  const size_t helpers = std::min(kMaxSpreadThreads, count / std::max<size_t>(perThread, 1));
  auto run = [&](size_t first, size_t step) {
    for (size_t i = first; i < count; i += step) each(i);
  };
  if (helpers <= 1) {
    run(0, 1);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    // A system out of threads still gets the work done, on the caller.
    try {
      threads.emplace_back(run, i, helpers);
    } catch (const std::system_error&) {
      run(i, helpers);
    }
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace netsession::recorder
