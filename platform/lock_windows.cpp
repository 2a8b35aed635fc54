// The session lock over a critical section, placed in the record's lock storage.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace netsession::platform {

static_assert(sizeof(CRITICAL_SECTION) <= kLockStorageBytes, "lock storage too small");
// The placement new in LockInit needs storage aligned for the type, so a mismatch stops the build
// here.
static_assert(alignof(CRITICAL_SECTION) <= kLockStorageAlignment, "lock storage misaligned");

static CRITICAL_SECTION* AsCriticalSection(NetSessionLock* lock) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(lock));
}

void LockInit(NetSessionLock* lock) {
  // A critical section is recursive: its owner may enter again, but must leave once for each entry
  // before another thread gets in.
  InitializeCriticalSection(new (static_cast<void*>(lock)) CRITICAL_SECTION);
}

void LockEnter(NetSessionLock* lock) {
  EnterCriticalSection(AsCriticalSection(lock));
}

void LockLeave(NetSessionLock* lock) {
  LeaveCriticalSection(AsCriticalSection(lock));
}

void LockDelete(NetSessionLock* lock) {
  // No thread may still own the lock here.
  DeleteCriticalSection(AsCriticalSection(lock));
}

}  // namespace netsession::platform
