// The session lock over a pthread mutex, placed in the record's lock storage.
#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace netsession::platform {

static_assert(sizeof(pthread_mutex_t) <= kLockStorageBytes, "lock storage too small");
static_assert(alignof(pthread_mutex_t) <= kLockStorageAlignment, "lock storage misaligned");

static pthread_mutex_t* AsMutex(NetSessionLock* lock) {
  // The pointer is usable only between LockInit, whose placement new starts the mutex's lifetime
  // in these bytes, and LockDelete.
  return std::launder(reinterpret_cast<pthread_mutex_t*>(lock));
}

void LockInit(NetSessionLock* lock) {
  // Null attributes give a default mutex, which is not portably recursive: a thread holding the
  // lock must not enter it again.
  pthread_mutex_init(new (static_cast<void*>(lock)) pthread_mutex_t, nullptr);
}

void LockEnter(NetSessionLock* lock) {
  pthread_mutex_lock(AsMutex(lock));
}

void LockLeave(NetSessionLock* lock) {
  pthread_mutex_unlock(AsMutex(lock));
}

void LockDelete(NetSessionLock* lock) {
  pthread_mutex_destroy(AsMutex(lock));
}

}  // namespace netsession::platform
