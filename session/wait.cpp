#include "internal_interface/shared_fields.h"
#include "platform/platform.h"
#include "session/session_ops.h"

namespace netsession {
int32_t Wait(NetSession* session, int32_t seconds, int32_t microseconds) {
  if (session == nullptr) return -1;
  // Starting a connection and sending the login need no socket event.
  if (session->state == STATE_CONNECT || session->state == STATE_CONNECTED) return 1;
  int32_t socket = LoadSocket(session);
  if (socket < 0) return 1;
  int interest = platform::kWaitRead;
  if (QueuedPacketCount(session) != 0) interest |= platform::kWaitWrite;
  int ready = 0;
  return platform::WaitSocket(socket, interest, seconds, microseconds, &ready);
}

}  // namespace netsession
