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

// The login was refused; the session pauses before it tries again.
inline bool IsLoginRefused(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_LOGIN_BUSY || kind == EVENT_LOGIN_DENIED;
}

// A message the device sent while online, whole in lastMessage: what a recording keeps.
inline bool IsOnlineMessage(uint32_t event) {
  switch (event & EVENT_MASK) {
    case EVENT_VIDEO:
    case EVENT_AUDIO:
    case EVENT_STYP:
    case EVENT_ACK:
    case EVENT_EVNT:
    case EVENT_EVBE:
    case EVENT_EVEN:
    case EVENT_CTRL:
      return true;
    default:
      return false;
  }
}

inline bool IsLoginSuccess(uint32_t event) {
  const uint32_t kind = event & EVENT_MASK;
  return kind == EVENT_LOGIN_OK || kind == EVENT_LOGIN_OK_NO_TALK;
}

}  // namespace netsession
