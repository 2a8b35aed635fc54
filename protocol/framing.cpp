// The framing's failure paths, kept out of the receive path that Process inlines.
#include "protocol/framing.h"

#include "protocol/diagnostics.h"

namespace netsession {

static_assert(sizeof(NetSession::rxBuffer) == format::kMaxMessageLength,
              "the receive buffer holds the largest message the limit lets in");

int32_t ReceiveFailed(NetSession* session, int32_t step, int32_t error) {
  RecordFailure(session, step, error);
  return RECV_ERROR;
}

int32_t NothingReceived(NetSession* session, intptr_t received) {
  if (received == 0) return ReceiveFailed(session, NETSESSION_STEP_RECEIVE, 0);
  const int32_t error = platform::LastError();
  if (platform::IsTransientError(error)) return RECV_PENDING;
  return ReceiveFailed(session, NETSESSION_STEP_RECEIVE, error);
}

}  // namespace netsession
