/*
 * Reads messages one at a time into the start of the connection's buffer, with c.end holding the
 * progress between calls.
 */
#include "header_body_client.h"

#include <sys/socket.h>

#include "wire/format.h"

namespace bench {

namespace format = netsession::format;

size_t HeaderBodyClient::BufferSize(uint32_t) const {
  return format::kMaxMessageLength;
}

bool HeaderBodyClient::Drain(Connection& c) {
  uint8_t* buffer = c.buffer.get();
  for (int calls = 0; calls < kCallsPerConnectionRound; ++calls) {
    size_t wanted = format::kCommonHeaderLength - c.end;
    uint32_t total = 0;
    if (c.end >= format::kCommonHeaderLength) {
      total = MessageTotal(buffer);
      if (total == 0) return Fail("impossible message length");
      wanted = total - c.end;
    }
    const long received = recv(c.fd, buffer + c.end, wanted, 0);
    if (received <= 0) return QuietReceive(received);
    c.end += static_cast<size_t>(received);
    // The total is worked out before the receive, so the call that completes a header leaves it 0
    // and the next pass takes the length.
    if (total != 0 && c.end == total) {
      c.end = 0;
      if (!Deliver(c, buffer, total)) return false;
    }
  }
  // Out of calls: a partial message stays in the buffer for the next round.
  return true;
}

}  // namespace bench
