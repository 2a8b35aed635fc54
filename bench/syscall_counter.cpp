// Replaces the C library's recv, poll and ppoll in the benchmark programs: each counts
// on the calling thread and makes the same system call the C library would.
#include "syscall_counter.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {
// Initial-exec TLS of the executable itself: no allocation, no lazy set-up.
thread_local bench::SystemCalls calls;
std::atomic<uint64_t> writes{0};
constexpr long kKernelSignalSetBytes = _NSIG / 8;
}  // namespace

namespace bench {
SystemCalls ThreadSystemCalls() {
  return calls;
}
uint64_t ProcessWrites() {
  return writes.load(std::memory_order_relaxed);
}
}  // namespace bench

// Seen by shared objects too (the library, when it is linked as one), whatever the build's
// default visibility.
#define BENCH_EXPORT __attribute__((visibility("default")))

extern "C" {

BENCH_EXPORT ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  ++calls.receives;
  return syscall(SYS_recvfrom, fd, buffer, length, flags, nullptr, nullptr);
}

BENCH_EXPORT int poll(pollfd* entries, nfds_t count, int timeoutMilliseconds) {
  ++calls.waits;
  return static_cast<int>(syscall(SYS_poll, entries, count, timeoutMilliseconds));
}

BENCH_EXPORT int ppoll(pollfd* entries, nfds_t count, const timespec* timeout,
                       const sigset_t* mask) {
  ++calls.waits;
  // The kernel's timeout argument is writable; copy so the caller's stays untouched.
  timespec remaining{};
  if (timeout != nullptr) remaining = *timeout;
  return static_cast<int>(syscall(SYS_ppoll, entries, count,
                                  timeout != nullptr ? &remaining : nullptr, mask,
                                  kKernelSignalSetBytes));
}

BENCH_EXPORT int epoll_wait(int descriptor, epoll_event* events, int count,
                            int timeoutMilliseconds) {
  ++calls.waits;
  return static_cast<int>(syscall(SYS_epoll_wait, descriptor, events, count, timeoutMilliseconds));
}

BENCH_EXPORT ssize_t write(int fd, const void* buffer, size_t length) {
  writes.fetch_add(1, std::memory_order_relaxed);
  return syscall(SYS_write, fd, buffer, length);
}

BENCH_EXPORT ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
  writes.fetch_add(1, std::memory_order_relaxed);
  return syscall(SYS_pwrite64, fd, buffer, length, offset);
}

BENCH_EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t length, off_t offset) {
  writes.fetch_add(1, std::memory_order_relaxed);
  return syscall(SYS_pwrite64, fd, buffer, length, offset);
}

}  // extern "C"
