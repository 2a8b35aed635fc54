/*
 * Queues a header-only kCmdAck packet; finding no free buffer counts as success.
 */
#include "requests/queue_packet.h"
#include "requests/requests.h"
#include "wire/format.h"

namespace netsession {

int32_t SendKeepAlive(NetSession* session) {
  return OwnRequestResult(QueuePacket(
      session, [](SendBuffer* buffer) { FillHeaderOnlyCtrl(buffer, format::kCmdAck); }));
}

}  // namespace netsession
