// Non-blocking TCP connect to the device.
#pragma once

#include <cstdint>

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

// 1 when the text has the shape of a dotted address (three dots, groups of at most three
// digits, nothing else), else 0. Values are not checked. Inline, since the session group
// decides with it which hosts it has to look up.
inline int32_t TEV_IsDottedQuad(const char* text, int32_t length) {
  if (length <= 0) return 0;
  int digits = 0;
  int dots = 0;
  for (int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits == 4) return 0;
    } else if (c == '.') {
      digits = 0;
      dots++;
    } else {
      return 0;
    }
  }
  return dots == 3 ? 1 : 0;
}

int32_t TEV_CloseSocket(int32_t socket);

// The TCP port of a port setting: its low 16 bits, the only ones that count.
inline uint16_t TcpPortOf(int32_t port) {
  return static_cast<uint16_t>(port & 0xFFFF);
}

}  // namespace netsession
