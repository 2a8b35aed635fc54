// What an event code says about the connection, for the layers above the library.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

// The connection was lost, refused or timed out; the next Process connects again.
inline bool IsConnectionFailure(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_CONNECT_FAILED || kind == EVENT_TIMEOUT || kind == EVENT_DISCONNECTED;
}

inline bool IsLoginSuccess(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_LOGIN_OK || kind == EVENT_LOGIN_OK_NO_TALK;
}

}  // namespace netsession
