// Replaces the C library's recv, poll and ppoll in the benchmark programs: each counts
// on the calling thread and makes the same system call the C library would.
#include "syscall_counter.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Initial-exec TLS of the executable itself: no allocation, no lazy set-up.
thread_local bench::SystemCalls calls;
constexpr long kKernelSignalSetBytes = _NSIG / 8;
}  // namespace

namespace bench {
SystemCalls ThreadSystemCalls() {
  return calls;
}
}  // namespace bench

extern "C" {

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  ++calls.receives;
  return syscall(SYS_recvfrom, fd, buffer, length, flags, nullptr, nullptr);
}

int poll(pollfd* entries, nfds_t count, int timeoutMilliseconds) {
  ++calls.waits;
  return static_cast<int>(syscall(SYS_poll, entries, count, timeoutMilliseconds));
}

int ppoll(pollfd* entries, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  ++calls.waits;
  // The kernel's timeout argument is writable; copy so the caller's stays untouched.
  timespec remaining{};
  if (timeout != nullptr) remaining = *timeout;
  return static_cast<int>(syscall(SYS_ppoll, entries, count,
                                  timeout != nullptr ? &remaining : nullptr, mask,
                                  kKernelSignalSetBytes));
}

}  // extern "C"
