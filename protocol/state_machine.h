// The connection state machine: one step of a session's work per call.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

inline constexpr uint32_t kTimerSeconds = 3;
inline constexpr int32_t kConnectPollMicroseconds = 10000;

uint32_t Process(NetSession* session);

}  // namespace netsession
