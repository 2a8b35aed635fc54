// Packets the session sends: its own (login, keep-alive, logout) and the host's.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

// 0 queued (or no buffer free), -1 socket error on the send attempt, -2 no socket.
inline constexpr int32_t kRequestNoSocket = -2;
int32_t SendLogin(NetSession* session);
int32_t SendKeepAlive(NetSession* session);
// Also -3 when not online. Drains the queue onto the socket, waiting for writability
// between attempts, for at most kLogoutDrainMilliseconds.
int32_t SendLogout(NetSession* session);
inline constexpr int32_t kLogoutDrainMilliseconds = 1000;

int32_t SendCtrl(NetSession* session, uint32_t command, const void* payload, uint32_t length);
int32_t SendAudio(NetSession* session, const void* payload, uint32_t length);
int32_t SendAudioEx(NetSession* session, uint32_t format, uint8_t param1, uint8_t param2,
                    uint16_t param3, const void* payload, uint32_t length);

}  // namespace netsession
