/*
 * Wakes a loop through one UDP socket connected to itself: Signal sends a one-byte datagram that
 * arrives at the same socket, which stays readable until Drain has taken what is queued. Both
 * descriptor fields hold that socket.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winsock2.h>

#include "event_loop/wakeup.h"

namespace netsession::event_loop {
namespace {

SOCKET ToSocket(int32_t socket) {
  return static_cast<SOCKET>(static_cast<uint32_t>(socket));
}

// A non-blocking UDP socket on the loopback address, connected to itself.
int32_t OpenSelfConnectedSocket(SOCKET* opened) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  // The port is left 0, so bind lets the system choose one; getsockname reads it back into the
  // address, which connect then needs to aim the socket at itself.
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    // Read before closesocket, which may overwrite the error.
    const int32_t error = WSAGetLastError();
    closesocket(s);
    return error;
  }
  *opened = s;
  return 0;
}

}  // namespace

// Closed once, since both ends are the same socket.
Wakeup::~Wakeup() {
  if (readEnd_ >= 0) closesocket(ToSocket(readEnd_));
}

int32_t Wakeup::Open() {
  if (readEnd_ >= 0) return 0;
  SOCKET s = INVALID_SOCKET;
  const int32_t error = OpenSelfConnectedSocket(&s);
  if (error != 0) return error;
  readEnd_ = static_cast<int32_t>(s);
  writeEnd_ = readEnd_;
  return 0;
}

void Wakeup::Signal() {
  const char byte = 1;
  // A full buffer is a wake-up pending already.
  send(ToSocket(writeEnd_), &byte, 1, 0);
}

void Wakeup::Drain() {
  char bytes[64];
  while (recv(ToSocket(readEnd_), bytes, sizeof bytes, 0) > 0) {
  }
}

}  // namespace netsession::event_loop
