#include <chrono>

#include "requests/queue_packet.h"
#include "requests/requests.h"
#include "wire/format.h"

namespace netsession {
namespace {

using Clock = std::chrono::steady_clock;

// Hands the whole queue to the socket, sleeping until it is writable between attempts. A
// device that stops reading would otherwise hold Close forever.
int32_t Drain(NetSession* session) {
  SendQueue* queue = &session->sendQueue;
  const auto giveUp = Clock::now() + std::chrono::milliseconds(kLogoutDrainMilliseconds);
  while (QueuedPacketCount(session) != 0) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(giveUp - Clock::now());
    if (left.count() <= 0) return -1;
    int ready = 0;
    const int32_t socket = LoadSocket(session);
    const int32_t waited = platform::WaitSocket(socket, platform::kWaitWrite, 0,
                                                static_cast<int32_t>(left.count()), &ready);
    if (waited == 0) return -1;  // the whole bound passed without room to write
    if (queue->Flush(queue, socket) < 0) return -1;
  }
  return 0;
}

}  // namespace

int32_t SendLogout(NetSession* session) {
  if (LoadSocket(session) < 0) return kRequestNoSocket;
  if (session->state != STATE_ONLINE) return -3;
  session->sendQueue.Clear(&session->sendQueue);
  QueueResult queued = QueuePacket(
      session, [](SendBuffer* buffer) { FillHeaderOnlyCtrl(buffer, format::kCmdLogout); });
  if (queued != QueueResult::kQueued) return OwnRequestResult(queued);
  return Drain(session);
}

}  // namespace netsession
