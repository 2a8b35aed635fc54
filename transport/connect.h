// Non-blocking TCP connect to the device.
#pragma once

#include <cstdint>

namespace netsession {

// Opens a non-blocking IPv4 TCP socket to host:port. Returns 0 when connected at once, 1
// while the connection is in progress (both store the socket in *socketVariable), -1 on
// failure, leaving *socketVariable unchanged and no socket open.
int32_t TEV_ASyncConnectTCPSocket(int32_t* socketVariable, const char* host, int32_t port);

// 1 when the text has the shape of a dotted address (three dots, groups of at most three
// digits, nothing else), else 0. Values are not checked.
int32_t TEV_IsDottedQuad(const char* text, int32_t length);

int32_t TEV_CloseSocket(int32_t socket);

}  // namespace netsession
