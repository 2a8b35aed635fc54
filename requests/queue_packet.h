// The one path by which every request reaches the send queue.
#pragma once

#include "internal_interface/shared_fields.h"
#include "netsession.h"
#include "platform/platform.h"
#include "requests/requests.h"
#include "transport/send_queue.h"
#include "wire/format.h"

namespace netsession {

static_assert(sizeof(SendBuffer::packet) == format::kPacketCapacity,
              "a pool buffer holds the largest packet a request builds");

enum class QueueResult { kQueued, kNoSocket, kNoBuffer, kSendFailed };

// Takes a free buffer, lets `fill` write the packet, its kind and length, queues it and
// makes one send attempt. All of it runs under the queue's lock with the socket read there
// too, so the packet belongs to the connection that was open when it was queued: a Close
// on another thread cannot slip in between and leave it for a later connection.
template <typename Fill>
QueueResult QueuePacket(NetSession* session, Fill fill) {
  SendQueue* queue = &session->sendQueue;
  platform::LockGuard guard(&queue->lock);
  int32_t socket = LoadSocket(session);
  if (socket < 0) return QueueResult::kNoSocket;
  SendBuffer* buffer = AcquireBufferLocked(queue);
  if (buffer == nullptr) return QueueResult::kNoBuffer;
  fill(buffer);
  PushLocked(queue, buffer);
  return FlushLocked(queue, socket) < 0 ? QueueResult::kSendFailed : QueueResult::kQueued;
}

// Results of the session's own requests: 0 queued or no buffer, -1 send failed, -2 no socket.
inline int32_t OwnRequestResult(QueueResult result) {
  switch (result) {
    case QueueResult::kNoSocket:
      return kRequestNoSocket;
    case QueueResult::kSendFailed:
      return -1;
    case QueueResult::kQueued:
    case QueueResult::kNoBuffer:
      break;
  }
  return 0;
}

// Fills a header-only control packet.
inline void FillHeaderOnlyCtrl(SendBuffer* buffer, uint32_t command) {
  format::PutCtrlHeader(buffer->packet, command, 0);
  buffer->kind = KIND_CONTROL;
  buffer->length = format::kCtrlHeaderLength;
}

}  // namespace netsession
