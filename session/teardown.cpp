// Ending a connection (Close) and a session (Release).
#include <cstddef>

#include "internal_interface/shared_fields.h"
#include "platform/platform.h"
#include "requests/requests.h"
#include "session/session_ops.h"
#include "transport/connect.h"
#include "transport/send_queue.h"

namespace netsession {
namespace {

// Marks the socket gone and empties the queue in one hold of the queue's lock: a sender on
// another thread either finished with the open socket before, or finds none after, so it
// never hands a packet to a closed or reused descriptor.
int32_t DetachSocket(NetSession* session) {
  platform::LockGuard guard(&session->sendQueue.lock);
  int32_t socket = LoadSocket(session);
  StoreSocket(session, platform::kInvalidSocket);
  EmptyLocked(&session->sendQueue);
  return socket;
}

// The settings, the credential block and the packets still in the pool (the login request
// among them) are wiped; the receive buffer's pages go back to the system untouched, which
// clears them before any reuse, so a session never used for 1 MiB pays nothing for it.
void WipeSecrets(NetSession* session) {
  platform::WipeMemory(session, offsetof(NetSession, rxBuffer));
  platform::WipeMemory(&session->sendQueue, sizeof(NetSession) - offsetof(NetSession, sendQueue));
}

}  // namespace

int32_t Close(NetSession* session) {
  session->sendQueue.Clear(&session->sendQueue);
  SendLogout(session);
  int32_t socket = DetachSocket(session);
  if (socket >= 0) TEV_CloseSocket(socket);
  return 0;
}

int32_t Release(NetSession* session) {
  session->Close(session);
  session->sendQueue.Destroy(&session->sendQueue);
  WipeSecrets(session);
  platform::FreePages(session, sizeof(NetSession));
  return 0;
}

}  // namespace netsession
