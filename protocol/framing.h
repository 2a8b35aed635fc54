// Cuts the device's byte stream into whole messages, in place in rxBuffer.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

enum : int32_t {
  RECV_ERROR = -1,
  RECV_PENDING = 0,
  RECV_CTRL = 1,
  RECV_VIDE = 2,
  RECV_AUDI = 3,
  RECV_OTHER = 4,
};

// Takes in at most one more piece of the current message (one recv) and reports whether a
// whole message now stands at rxBuffer[0..messageLength). Never reads past its end.
// RECV_ERROR records its step and platform error in the session's diagnostics.
int32_t ReceiveMessage(NetSession* session);

}  // namespace netsession
