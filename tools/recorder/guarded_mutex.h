// A mutex that clang's thread-safety analysis (-Wthread-safety) knows, so that state shared
// between threads is declared GUARDED_BY its mutex and every access outside it fails the clang
// build. Other compilers see plain std::mutex code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define NS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NS_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) NS_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY NS_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) NS_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) NS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) NS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) NS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace netsession::recorder {

class CAPABILITY("mutex") GuardedMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class GuardedLock;
  std::mutex mutex_;
};

// Holds the mutex for its scope; waits release it as a condition variable's wait does.
class SCOPED_CAPABILITY GuardedLock {
 public:
  explicit GuardedLock(GuardedMutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~GuardedLock() RELEASE() {}
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;

  void Wait(std::condition_variable& wake) { wake.wait(lock_); }
  template <typename Clock, typename Duration>
  void WaitUntil(std::condition_variable& wake,
                 const std::chrono::time_point<Clock, Duration>& deadline) {
    wake.wait_until(lock_, deadline);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace netsession::recorder
