// The Winsock number for a failure reported in the system's own numbering, as the loop pieces
// the group shares with the simulator (event_loop/) report theirs: errno on POSIX systems,
// Winsock's own numbers on Windows.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include "platform/posix_errors.h"
#endif

namespace netsession::platform {

inline int32_t WinsockErrorFromSystem(int32_t systemError) {
#if defined(_WIN32)
  return systemError;
#else
  return WinsockErrorFromErrno(systemError);
#endif
}

}  // namespace netsession::platform
