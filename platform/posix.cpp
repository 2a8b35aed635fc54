// The platform layer over POSIX sockets, reporting failures with Winsock error numbers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix_errors.h"

namespace netsession::platform {

namespace {

// Failures leave their reason in errno, translated only when LastError() asks, as Winsock keeps
// its own: the receive then needs no work after its system call (see ReceiveBytes). A failed
// name lookup has no errno value: it keeps its Winsock number here and sets errno to 0, which
// no failed system call leaves.
thread_local int32_t lookupError = 0;

// A failure whose reason the failed system call left in errno.
int32_t FailWithErrno() {
  return -1;
}

// A failure found without a system call, given the errno value that names it.
int32_t FailWith(int errnoValue) {
  errno = errnoValue;
  return -1;
}

// Keeps a byte count within what an int32_t result can report.
size_t ClampLength(uint32_t length) {
  return std::min<size_t>(length, static_cast<size_t>(INT32_MAX));
}

// select takes microseconds beyond one second; ppoll wants them carried into seconds.
timespec ToTimespec(int32_t seconds, int32_t microseconds) {
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(seconds) + microseconds / 1000000;
  timeout.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  return timeout;
}

// An error or hang-up wakes every interest asked, as select does: a failed connect shows
// as writable, a reset socket as readable.
int ReadyBits(short revents, int interest) {
  const bool broken = (revents & (POLLERR | POLLHUP)) != 0;
  int bits = 0;
  if ((interest & kWaitRead) != 0 && (broken || (revents & POLLIN) != 0)) bits |= kWaitRead;
  if ((interest & kWaitWrite) != 0 && (broken || (revents & POLLOUT) != 0)) bits |= kWaitWrite;
  return bits;
}

}  // namespace

void StartupSockets() {}

int32_t LastError() {
  const int errnoValue = errno;
  return errnoValue == 0 ? lookupError : WinsockErrorFromErrno(errnoValue);
}

int32_t OpenTcpSocket() {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return handle < 0 ? FailWithErrno() : handle;
}

int32_t CloseSocket(int32_t socket) {
  return close(socket) == 0 ? 0 : FailWithErrno();
}

int32_t SetNonBlocking(int32_t socket) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return FailWithErrno();
  return 0;
}

uint32_t ParseDottedAddress(const char* text) {
  return inet_addr(text);
}

bool ResolveHostAddress(const char* name, uint32_t* addressNetworkOrder) {
  lookupError = LookUpHostAddress(name, addressNetworkOrder);
  errno = 0;
  return lookupError == 0;
}

int32_t ConnectSocket(int32_t socket, uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  return FailWithErrno();
}

int32_t SendBytes(int32_t socket, const uint8_t* bytes, uint32_t length) {
  // MSG_NOSIGNAL: a peer's reset must come back as an error, not kill the host process.
  const ssize_t sent = send(socket, bytes, ClampLength(length), MSG_NOSIGNAL);
  return sent < 0 ? FailWithErrno() : static_cast<int32_t>(sent);
}

// A tail call: the system call returns straight into the library's Process, whose receive
// path is compiled into it, so one return fewer follows each system call.
intptr_t ReceiveBytes(int32_t socket, uint8_t* bytes, uint32_t length) {
  return recv(socket, bytes, ClampLength(length), 0);
}

int32_t PendingSocketError(int32_t socket, int32_t* error) {
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return FailWithErrno();
  *error = WinsockErrorFromErrno(pending);
  return 0;
}

// poll, not select: descriptors above FD_SETSIZE (1024) must work too.
int32_t WaitSocket(int32_t socket, int interest, int32_t seconds, int32_t microseconds,
                   int* ready) {
  if (socket < 0) return FailWith(ENOTSOCK);
  const bool asksAnything = (interest & (kWaitRead | kWaitWrite)) != 0;
  if (!asksAnything || seconds < 0 || microseconds < 0) return FailWith(EINVAL);
  pollfd entry{};
  entry.fd = socket;
  entry.events = static_cast<short>(((interest & kWaitRead) != 0 ? POLLIN : 0) |
                                    ((interest & kWaitWrite) != 0 ? POLLOUT : 0));
  const timespec timeout = ToTimespec(seconds, microseconds);
  if (ppoll(&entry, 1, &timeout, nullptr) < 0) return FailWithErrno();
  // select refuses a descriptor that is not open rather than reporting it ready.
  if ((entry.revents & POLLNVAL) != 0) return FailWith(ENOTSOCK);
  *ready = ReadyBits(entry.revents, interest);
  return ((*ready & kWaitRead) != 0 ? 1 : 0) + ((*ready & kWaitWrite) != 0 ? 1 : 0);
}

}  // namespace netsession::platform
