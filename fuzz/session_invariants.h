// What must hold for a session after every Process call, whatever the device sent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "netsession.h"

namespace netsession::fuzz {

// Inline because the header defines it: several sources may include it without clashing at link
// time.
[[noreturn]] inline void Violated(const char* what) {
  std::fprintf(stderr, "session invariant violated: %s\n", what);
  std::abort();
}

// The length is compared with the room left, so no pointer past the buffer is formed. With 10
// bytes left, 10 passes and 11 fails. A pointer to the very end passes only with length 0.
inline bool InsideRx(const NetSession* session, const unsigned char* at, uint64_t length) {
  const unsigned char* begin = session->rxBuffer;
  const unsigned char* end = begin + NETSESSION_RX_CAPACITY;
  return at >= begin && at <= end && length <= static_cast<uint64_t>(end - at);
}

inline void CheckInvariants(const NetSession* session) {
  if (session->state < STATE_CONNECT || session->state > STATE_RETRY_WAIT) Violated("state");
  // Must come before the cast below, which would turn -1 into a huge length.
  if (session->dataLength < 0) Violated("dataLength negative");
  if (session->data != nullptr &&
      !InsideRx(session, session->data, static_cast<uint64_t>(session->dataLength))) {
    Violated("data outside rxBuffer");
  }
  // No length is checked for extraData, so 0 tests just the pointer.
  if (session->extraData != nullptr && !InsideRx(session, session->extraData, 0)) {
    Violated("extraData outside rxBuffer");
  }
  for (int32_t flag : session->serviceFlags) {
    if (flag != 0 && flag != 1) Violated("serviceFlags entry not 0 or 1");
  }
  if (session->receivedBytes > NETSESSION_RX_CAPACITY) Violated("receivedBytes");
  const SendQueue& queue = session->sendQueue;
  // Media entries are counted within count, so they cannot exceed it.
  if (queue.count > NETSESSION_SEND_BUFFERS || queue.mediaCount > queue.count) {
    Violated("send queue counters");
  }
}

}  // namespace netsession::fuzz
