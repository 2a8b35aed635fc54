/*
 * Moves bytes between a connection's socket and its buffers. ReadMessages feeds received bytes to
 * the parser; Flush repeatedly picks a chunk, sends it and consumes what the socket took, so a
 * partial send resumes at the right byte.
 */
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "connection.h"

namespace devsim {

namespace {

// With the chunk size below, one call reads at most 256 KiB.
constexpr int kReadsPerRound = 4;
constexpr size_t kReadChunk = 64 * 1024;

// Must run straight after the failed call, before anything else can change errno.
bool TransientError() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

struct Chunk {
  const uint8_t* bytes;
  size_t size;
  bool fromBlast;
};

// The bytes to send next: blast bytes up to the next message boundary while control
// messages wait, all of the batch otherwise, and the control messages at a boundary.
Chunk NextChunk(const Connection& c) {
  if (c.BlastPending()) {
    const size_t messageSize = c.blast->messageSize();
    const bool atBoundary = c.blastOffset % messageSize == 0;
    if (c.out.empty() || !atBoundary) {
      // With messages of 1,000 bytes, offset 2,500 and control bytes waiting, the limit is 3,000,
      // so 500 bytes finish the current message.
      const size_t limit =
          c.out.empty() ? c.blast->size() : (c.blastOffset / messageSize + 1) * messageSize;
      return {c.blast->data() + c.blastOffset, limit - c.blastOffset, true};
    }
  }
  // At a boundary the control bytes keep this turn until they are all gone, even over several
  // partial sends.
  return {c.out.data(), c.out.size(), false};
}

void Consume(Connection& c, const Chunk& chunk, size_t count) {
  if (chunk.fromBlast) {
    c.blastOffset += count;
  } else {
    c.out.Consume(count);
  }
}

}  // namespace

IoResult ReadMessages(Connection& connection, std::vector<HostMessage>& messages) {
  std::array<uint8_t, kReadChunk> buffer;
  for (int round = 0; round < kReadsPerRound; ++round) {
    const ssize_t got = recv(connection.fd, buffer.data(), buffer.size(), 0);
    if (got == 0) return IoResult::kPeerClosed;
    if (got < 0) return TransientError() ? IoResult::kWouldBlock : IoResult::kError;
    connection.parser.Feed(buffer.data(), static_cast<size_t>(got), messages);
    if (connection.parser.broken()) return IoResult::kBroken;
    // A short read suggests that the socket is empty, which saves a further recv.
    if (static_cast<size_t>(got) < buffer.size()) return IoResult::kWouldBlock;
  }
  // Every round filled the buffer, so more may be waiting.
  return IoResult::kOk;
}

IoResult Flush(Connection& connection, bool oneByte, uint64_t& bytesSent) {
  while (!connection.Drained()) {
    const Chunk chunk = NextChunk(connection);
    // MSG_NOSIGNAL makes a closed peer an error result here instead of a SIGPIPE.
    const ssize_t sent = send(connection.fd, chunk.bytes, oneByte ? 1 : chunk.size, MSG_NOSIGNAL);
    if (sent < 0) return TransientError() ? IoResult::kWouldBlock : IoResult::kError;
    Consume(connection, chunk, static_cast<size_t>(sent));
    bytesSent += static_cast<uint64_t>(sent);
    if (oneByte) break;
  }
  return IoResult::kOk;
}

}  // namespace devsim
