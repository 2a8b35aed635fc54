#include "protocol/framing.h"

#include "platform/platform.h"
#include "protocol/diagnostics.h"
#include "protocol/format.h"
#include "session/shared_fields.h"

namespace netsession {
namespace {

using namespace format;

static_assert(sizeof(NetSession::rxBuffer) == kMaxMessageLength,
              "the receive buffer holds the largest message the limit lets in");

// Every RECV_ERROR leaves its reason in the diagnostics for the event that will report it.
int32_t ReceiveFailed(NetSession* session, int32_t step, int32_t error) {
  RecordFailure(session, step, error);
  return RECV_ERROR;
}

// A receive that took nothing: quiet for would-block and interrupts. End of stream is a
// failure, since a device that closed its side will never complete the message.
int32_t NothingReceived(NetSession* session, int32_t received) {
  if (received == 0) return ReceiveFailed(session, NETSESSION_STEP_RECEIVE, 0);
  const int32_t error = platform::LastError();
  if (platform::IsTransientError(error)) return RECV_PENDING;
  return ReceiveFailed(session, NETSESSION_STEP_RECEIVE, error);
}

int32_t Classify(uint32_t magic) {
  switch (magic) {
    case kMagicVide:
      return RECV_VIDE;
    case kMagicAudi:
      return RECV_AUDI;
    case kMagicCtrl:
      return RECV_CTRL;
    default:
      return RECV_OTHER;
  }
}

int32_t ReceiveHeader(NetSession* session, int32_t socket) {
  int32_t received = platform::ReceiveBytes(socket, session->rxBuffer + session->receivedBytes,
                                            kCommonHeaderLength - session->receivedBytes);
  if (received <= 0) return NothingReceived(session, received);
  session->receivedBytes += static_cast<uint32_t>(received);
  return RECV_PENDING;
}

int32_t ReceiveBody(NetSession* session, int32_t socket) {
  const uint8_t* header = session->rxBuffer;
  // Summed in 64 bits: two large lengths must not wrap into a small total.
  const uint64_t total =
      uint64_t{wire::Get32(header + kOffHeaderLength)} + wire::Get32(header + kOffPayloadLength);
  if (total > kMaxMessageLength || total <= kCommonHeaderLength) {
    return ReceiveFailed(session, NETSESSION_STEP_FRAMING_LIMIT, 0);
  }
  const auto total32 = static_cast<uint32_t>(total);
  int32_t received = platform::ReceiveBytes(socket, session->rxBuffer + session->receivedBytes,
                                            total32 - session->receivedBytes);
  if (received <= 0) return NothingReceived(session, received);
  session->receivedBytes += static_cast<uint32_t>(received);
  if (session->receivedBytes < total32) return RECV_PENDING;
  session->messageLength = static_cast<int32_t>(total32);
  session->receivedBytes = 0;
  return Classify(wire::Get32(header + kOffMagic));
}

}  // namespace

int32_t ReceiveMessage(NetSession* session) {
  const int32_t socket = LoadSocket(session);
  // The host closed the connection meanwhile.
  if (socket < 0) return ReceiveFailed(session, NETSESSION_STEP_RECEIVE, platform::kErrNotSocket);
  if (session->receivedBytes < kCommonHeaderLength) return ReceiveHeader(session, socket);
  return ReceiveBody(session, socket);
}

}  // namespace netsession
