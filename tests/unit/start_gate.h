// A start line for test threads: each arrives and waits until all have, so that they race
// from the same moment. A mutex and a condition variable rather than std::latch, whose wait
// (like std::atomic::wait) now and then never returns under the Windows thread library that
// mingw-w64 uses.
#pragma once

#include <condition_variable>
#include <mutex>

namespace netsession::test {

class StartGate {
 public:
  explicit StartGate(int threads) : waiting_(threads) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_;
};

}  // namespace netsession::test
