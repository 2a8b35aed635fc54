// Ending a connection (Close) and a session (Release).
#include <cstdlib>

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
  // The credentials, and whatever the device sent, do not outlive the session.
  platform::WipeMemory(session, sizeof(NetSession));
  std::free(session);
  return 0;
}

}  // namespace netsession
