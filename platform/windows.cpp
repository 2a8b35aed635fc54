// The sockets of the platform layer over Windows Sockets 2; the lock, memory and clocks live
// in files of their own. Winsock reports its own error numbers: LastError() is WSAGetLastError().
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define _WINSOCK_DEPRECATED_NO_WARNINGS  // inet_addr: its reading of dotted text is wanted
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace netsession::platform {
namespace {

// Socket handles are kernel handles, whose values fit in 32 bits in 64-bit processes too.
SOCKET ToSocket(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

int32_t Fail(int32_t error) {
  WSASetLastError(error);
  return -1;
}

// Keeps a byte count within what Winsock's int lengths can carry.
int ClampLength(uint32_t length) {
  return static_cast<int>(std::min<uint32_t>(length, static_cast<uint32_t>(INT32_MAX)));
}

// Microseconds beyond one second carry into the seconds, as on POSIX, within the 32 bits
// that timeval's seconds have here.
timeval ToTimeval(int32_t seconds, int32_t microseconds) {
  const int64_t wholeSeconds = int64_t{seconds} + microseconds / 1000000;
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(std::min<int64_t>(wholeSeconds, INT32_MAX));
  timeout.tv_usec = microseconds % 1000000;
  return timeout;
}

}  // namespace

void StartupSockets() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

int32_t LastError() {
  return WSAGetLastError();
}

// Not inherited, as close-on-exec on POSIX: a host's child processes must not keep the
// session's connection open. Overlapped, as socket() would make it.
int32_t OpenTcpSocket() {
  const SOCKET handle = WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return handle == INVALID_SOCKET ? kInvalidSocket : static_cast<int32_t>(handle);
}

int32_t CloseSocket(int32_t socket) {
  return closesocket(ToSocket(socket));
}

int32_t SetNonBlocking(int32_t socket) {
  u_long nonBlocking = 1;
  return ioctlsocket(ToSocket(socket), FIONBIO, &nonBlocking) == 0 ? 0 : -1;
}

uint32_t ParseDottedAddress(const char* text) {
  return inet_addr(text);
}

bool ResolveHostAddress(const char* name, uint32_t* addressNetworkOrder) {
  const int32_t error = LookUpHostAddress(name, addressNetworkOrder);
  if (error != 0) WSASetLastError(error);
  return error == 0;
}

int32_t ConnectSocket(int32_t socket, uint32_t addressNetworkOrder, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  const int result =
      connect(ToSocket(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return result == 0 ? 0 : -1;
}

int32_t SendBytes(int32_t socket, const uint8_t* bytes, uint32_t length) {
  return send(ToSocket(socket), reinterpret_cast<const char*>(bytes), ClampLength(length), 0);
}

intptr_t ReceiveBytes(int32_t socket, uint8_t* bytes, uint32_t length) {
  return recv(ToSocket(socket), reinterpret_cast<char*>(bytes), ClampLength(length), 0);
}

int32_t PendingSocketError(int32_t socket, int32_t* error) {
  int pending = 0;
  int size = sizeof pending;
  const int result =
      getsockopt(ToSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size);
  if (result != 0) return -1;
  *error = pending;
  return 0;
}

// Winsock reports a failed connect in the exception set, which is not asked for: a refused
// connection shows as not yet writable until the caller's deadline passes.
int32_t WaitSocket(int32_t socket, int interest, int32_t seconds, int32_t microseconds,
                   int* ready) {
  if (socket < 0) return Fail(kErrNotSocket);
  const bool wantsRead = (interest & kWaitRead) != 0;
  const bool wantsWrite = (interest & kWaitWrite) != 0;
  if ((!wantsRead && !wantsWrite) || seconds < 0 || microseconds < 0) return Fail(kErrInvalid);
  const SOCKET handle = ToSocket(socket);
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  if (wantsRead) FD_SET(handle, &readable);
  if (wantsWrite) FD_SET(handle, &writable);
  timeval timeout = ToTimeval(seconds, microseconds);
  const int result = select(0, wantsRead ? &readable : nullptr, wantsWrite ? &writable : nullptr,
                            nullptr, &timeout);
  if (result < 0) return -1;
  *ready = (FD_ISSET(handle, &readable) ? kWaitRead : 0) |
           (FD_ISSET(handle, &writable) ? kWaitWrite : 0);
  return result;
}

}  // namespace netsession::platform

// The library keeps no per-process or per-thread state, so loading and unloading need no
// work of their own.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
