// Non-blocking TCP connect to the device.
#pragma once

#include <cstdint>

#include "internal_interface/dotted_quad.h"

namespace netsession {

// Why an attempt failed: the step (a NETSESSION_STEP_* value) and the platform's error.
struct ConnectFailure {
  int32_t step = 0;
  int32_t error = 0;
};

// Opens a non-blocking IPv4 TCP socket to host:port. Returns 0 when connected at once, 1
// while the connection is in progress (both store the socket in *socketVariable), -1 on
// failure, leaving *socketVariable unchanged and no socket open, and the reason in *failure
// when it is given. A known address (a lookup made elsewhere) is used in place of the host's.
int32_t TEV_ASyncConnectTCPSocket(int32_t* socketVariable, const char* host, int32_t port,
                                  ConnectFailure* failure = nullptr,
                                  const uint32_t* knownAddress = nullptr);

int32_t TEV_CloseSocket(int32_t socket);

// The TCP port of a port setting: its low 16 bits, the only ones that count.
inline uint16_t TcpPortOf(int32_t port) {
  return static_cast<uint16_t>(port & 0xFFFF);
}

}  // namespace netsession
