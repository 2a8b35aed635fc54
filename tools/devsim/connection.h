// One accepted connection: its socket, what it has received and what it still has to send.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blast_batch.h"
#include "host_parser.h"
#include "messages.h"
#include "out_buffer.h"
#include "stream_clock.h"

namespace devsim {

// What a connection does once everything queued has left.
enum class EndAction { kNone, kClose, kReset };

struct Connection {
  int fd = -1;
  uint64_t id = 0;
  uint32_t slot = 0;  // in the loop's table, while open
  std::string peer;
  HostParser parser;
  OutBuffer out;

  uint64_t sent = 0;     // messages queued, inserted unknown-kind ones included
  uint64_t regular = 0;  // messages queued, inserted ones not
  bool loggedIn = false;
  bool loggedOut = false;  // the host said goodbye: however it then closes is an orderly end
  bool quiet = false;      // queues nothing more: after a refusal, a logout or a fault
  bool reading = true;     // false once stalled, or when the device never reads
  std::optional<Clock::time_point> resumeReadingAt;  // when a device that stopped reads again
  EndAction endWhenDrained = EndAction::kNone;

  // The loop's bookkeeping: what the poller watches for, the due time the timer heap holds,
  // and whether the connection is already on this round's list of connections to serve.
  int interest = 0;
  std::optional<Clock::time_point> scheduled;
  bool touched = false;

  Clock::time_point loginAt{};
  StreamClock clock;
  uint32_t frames = 0;
  uint32_t audioBlocks = 0;
  StatusBytes status{};
  size_t replayIndex = 0;
  Clock::time_point replayStart{};  // the recording's start, in this connection's replay

  std::unique_ptr<BlastBatch> blast;
  size_t blastOffset = 0;  // bytes of the prepared batch already sent
  uint32_t blastNext = 0;  // sequence number of the next batch's first message

  bool BlastPending() const { return blast && blastOffset < blast->size(); }
  bool Drained() const { return out.empty() && !BlastPending(); }
};

enum class IoResult { kOk, kWouldBlock, kPeerClosed, kError, kBroken };

// Reads what the socket holds (a bounded number of reads, for fairness between connections)
// and appends each whole message to `messages`. kBroken: an impossible message length.
IoResult ReadMessages(Connection& connection, std::vector<HostMessage>& messages);

// Sends queued bytes until the socket takes no more. Queued control messages go out between
// blast messages, never inside one. With `oneByte` each call sends a single byte.
IoResult Flush(Connection& connection, bool oneByte, uint64_t& bytesSent);

}  // namespace devsim
