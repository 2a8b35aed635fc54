#include "bulk_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "devsim.h"
#include "wire/format.h"

namespace bench {

namespace {

namespace format = netsession::format;

// At least 1 MiB, and room for eight messages, so that moving an unfinished message to the
// front stays a small part of the bytes copied.
constexpr size_t kMinBuffer = 1 << 20;
constexpr size_t kMessagesPerBuffer = 8;
// Below this much free space a receive is too small to be worth it.
constexpr size_t kMinReceive = 64 * 1024;
// Receives per ready connection and round: a full buffer takes several.
constexpr int kReceivesPerRound = 4;

size_t BlastMessageSize(uint32_t payloadSize) {
  return format::kVideoMinHeaderLength + devsim::Streams{}.videoExtraHeaderSize + payloadSize;
}

}  // namespace

size_t BulkClient::BufferSize(uint32_t payloadSize) const {
  return std::max(kMinBuffer, kMessagesPerBuffer * BlastMessageSize(payloadSize));
}

size_t BulkClient::StillNeeded(const Connection& c) const {
  const size_t have = c.end - c.start;
  if (have < format::kCommonHeaderLength) return format::kCommonHeaderLength - have;
  return MessageTotal(c.buffer.get() + c.start) - have;
}

void BulkClient::MakeRoom(Connection& c) {
  const size_t freeSpace = c.capacity - c.end;
  if (freeSpace >= std::max(StillNeeded(c), kMinReceive)) return;
  std::memmove(c.buffer.get(), c.buffer.get() + c.start, c.end - c.start);
  c.end -= c.start;
  c.start = 0;
}

bool BulkClient::ParseReceived(Connection& c) {
  uint8_t* buffer = c.buffer.get();
  while (c.end - c.start >= format::kCommonHeaderLength) {
    const uint32_t total = MessageTotal(buffer + c.start);
    if (total == 0) return Fail("impossible message length");
    if (c.end - c.start < total) break;
    if (!Deliver(c, buffer + c.start, total)) return false;
    c.start += total;
  }
  if (c.start == c.end) c.start = c.end = 0;
  return true;
}

bool BulkClient::Drain(Connection& c) {
  for (int calls = 0; calls < kReceivesPerRound; ++calls) {
    MakeRoom(c);
    const long received = recv(c.fd, c.buffer.get() + c.end, c.capacity - c.end, 0);
    if (received <= 0) return QuietReceive(received);
    c.end += static_cast<size_t>(received);
    if (!ParseReceived(c)) return false;
  }
  return true;
}

}  // namespace bench
