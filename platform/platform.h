// The few operating-system services the library uses: non-blocking IPv4 TCP sockets, a
// readiness wait, a lock, a monotonic clock. Results follow the sockets convention the
// rest of the library is written against: -1 for failure with the reason in LastError(),
// as a Winsock error number on every platform.
//
// One implementation is linked into each binary: posix.cpp into the shipping library,
// fake.cpp into the unit tests. Nothing is redirected at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winsock_errors.h"

// The lock lives in storage the session record provides; its layout is the record's, and
// only its size and alignment matter here.
union NetSessionLock;

namespace netsession::platform {

inline constexpr int32_t kInvalidSocket = -1;
inline constexpr uint32_t kAddressNone = 0xFFFFFFFF;  // what inet_addr gives for bad text

// Readiness interest and results of WaitSocket.
inline constexpr int kWaitRead = 1;
inline constexpr int kWaitWrite = 2;

// Called once per session creation; its result is not used.
void StartupSockets();

// The reason of the last failed call on this thread, as a Winsock error number.
int32_t LastError();

int32_t OpenTcpSocket();  // kInvalidSocket on failure
int32_t CloseSocket(int32_t socket);
int32_t SetNonBlocking(int32_t socket);  // 0, or -1
// IPv4 address in network byte order, from dotted text as inet_addr reads it.
uint32_t ParseDottedAddress(const char* text);
// Looks up the first IPv4 address of a host name (blocking); false when there is none.
bool ResolveHostAddress(const char* name, uint32_t* addressNetworkOrder);
// The same lookup for any thread, with its own files: the session group makes it on threads
// of its own. 0, or the failure's Winsock error number.
int32_t LookUpHostAddress(const char* name, uint32_t* addressNetworkOrder);
// 0 connected, -1 otherwise (LastError() tells whether it is in progress).
int32_t ConnectSocket(int32_t socket, uint32_t addressNetworkOrder, uint16_t port);
// Bytes accepted or received; -1 on failure; Receive gives 0 at end of stream.
int32_t SendBytes(int32_t socket, const uint8_t* bytes, uint32_t length);
// Its result has the width of the system's own receive, so that an implementation can end in
// that call and leave no frame of its own to return through (see protocol/framing.h).
intptr_t ReceiveBytes(int32_t socket, uint8_t* bytes, uint32_t length);
// Pending error of a connecting socket (SO_ERROR); 0 on success, -1 if it cannot be read.
int32_t PendingSocketError(int32_t socket, int32_t* error);
// Waits until the socket is ready for one of `interest` (kWaitRead | kWaitWrite) or the
// time-out passes. Returns what select would: the number of ready conditions (an error or
// hang-up counts as readable), 0 on time-out, -1 on failure. `ready` gets the ready bits.
int32_t WaitSocket(int32_t socket, int interest, int32_t seconds, int32_t microseconds, int* ready);

// The timers' clock: monotonic, so a wall clock set back or forward moves no timer. Seconds
// are whole milliseconds of the same reading, so both always agree.
uint64_t NowMilliseconds();
inline uint32_t NowSeconds() {
  return static_cast<uint32_t>(NowMilliseconds() / 1000);
}
// The calendar clock in whole seconds, for what must differ from run to run (the credential
// block's seed), never for timers.
uint32_t CalendarSeconds();

// Zero-filled memory from the system's page allocator, or null; and its release.
void* AllocateZeroedPages(size_t length);
void FreePages(void* pages, size_t length);
// Fills memory with zeros in a way the compiler may not drop, for secrets about to be freed.
void WipeMemory(void* bytes, size_t length);

// The send queue's lock, held in storage inside the session record: at least this many bytes
// at this alignment.
inline constexpr size_t kLockStorageBytes = 64;
inline constexpr size_t kLockStorageAlignment = 8;
void LockInit(NetSessionLock* lock);
void LockEnter(NetSessionLock* lock);
void LockLeave(NetSessionLock* lock);
void LockDelete(NetSessionLock* lock);

// Scoped holder of a session lock.
class LockGuard {
 public:
  explicit LockGuard(NetSessionLock* lock) : lock_(lock) { LockEnter(lock_); }
  ~LockGuard() { LockLeave(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  NetSessionLock* lock_;
};

}  // namespace netsession::platform
