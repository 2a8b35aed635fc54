// Cuts the device's byte stream into whole messages, in place in rxBuffer.
//
// The receive path is compiled into Process itself, and the platform's receive ends in its
// system call: the kernel returns from a system call with the processor's return predictions
// cold, so each frame of ours between Process and the system call would cost a mispredicted
// return per receive, which on such kernels is several percent of a small message's cost.
#pragma once

#include <cstdint>

#include "internal_interface/shared_fields.h"
#include "netsession.h"
#include "platform/platform.h"
#include "wire/format.h"
#include "wire/little_endian.h"

#if defined(__GNUC__)
#define NETSESSION_RECEIVE_PATH inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define NETSESSION_RECEIVE_PATH __forceinline
#else
#define NETSESSION_RECEIVE_PATH inline
#endif

namespace netsession {

enum : int32_t {
  RECV_ERROR = -1,
  RECV_PENDING = 0,
  RECV_CTRL = 1,
  RECV_VIDE = 2,
  RECV_AUDI = 3,
  RECV_OTHER = 4,
};

// RECV_ERROR, with the step and platform error recorded in the session's diagnostics for the
// event that will report it.
int32_t ReceiveFailed(NetSession* session, int32_t step, int32_t error);
// For a receive that took nothing: RECV_PENDING when it would block or was interrupted, else
// RECV_ERROR. End of stream is a failure: a device that closed its side never completes the
// message.
int32_t NothingReceived(NetSession* session, intptr_t received);

namespace framing {

NETSESSION_RECEIVE_PATH int32_t Classify(uint32_t magic) {
  switch (magic) {
    case format::kMagicVide:
      return RECV_VIDE;
    case format::kMagicAudi:
      return RECV_AUDI;
    case format::kMagicCtrl:
      return RECV_CTRL;
    default:
      return RECV_OTHER;
  }
}

NETSESSION_RECEIVE_PATH int32_t ReceiveHeader(NetSession* session, int32_t socket) {
  const intptr_t received =
      platform::ReceiveBytes(socket, session->rxBuffer + session->receivedBytes,
                             format::kCommonHeaderLength - session->receivedBytes);
  if (received <= 0) return NothingReceived(session, received);
  session->receivedBytes += static_cast<uint32_t>(received);
  return RECV_PENDING;
}

NETSESSION_RECEIVE_PATH int32_t ReceiveBody(NetSession* session, int32_t socket) {
  const uint8_t* header = session->rxBuffer;
  // Summed in 64 bits: two large lengths must not wrap into a small total.
  const uint64_t total = uint64_t{wire::Get32(header + format::kOffHeaderLength)} +
                         wire::Get32(header + format::kOffPayloadLength);
  if (total > format::kMaxMessageLength || total <= format::kCommonHeaderLength) {
    return ReceiveFailed(session, NETSESSION_STEP_FRAMING_LIMIT, 0);
  }
  const auto total32 = static_cast<uint32_t>(total);
  const intptr_t received = platform::ReceiveBytes(
      socket, session->rxBuffer + session->receivedBytes, total32 - session->receivedBytes);
  if (received <= 0) return NothingReceived(session, received);
  session->receivedBytes += static_cast<uint32_t>(received);
  if (session->receivedBytes < total32) return RECV_PENDING;
  session->messageLength = static_cast<int32_t>(total32);
  session->receivedBytes = 0;
  return Classify(wire::Get32(header + format::kOffMagic));
}

}  // namespace framing

// Takes in at most one more piece of the current message (one recv) and reports whether a
// whole message now stands at rxBuffer[0..messageLength). Never reads past its end.
NETSESSION_RECEIVE_PATH int32_t ReceiveMessage(NetSession* session) {
  const int32_t socket = LoadSocket(session);
  // The host closed the connection meanwhile.
  if (socket < 0) return ReceiveFailed(session, NETSESSION_STEP_RECEIVE, platform::kErrNotSocket);
  if (session->receivedBytes < format::kCommonHeaderLength) {
    return framing::ReceiveHeader(session, socket);
  }
  return framing::ReceiveBody(session, socket);
}

}  // namespace netsession
