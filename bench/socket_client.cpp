/*
 * Receives messages over plain sockets with one poll per round, leaving the reading strategy to
 * derived classes. Open logs the connections in and gives each a buffer and a checker, then Round
 * waits and calls Drain on the ready ones. Deliver and QuietReceive serve Drain: one checks and
 * counts a complete message, the other sorts a quiet socket from a failed one.
 */
#include "socket_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "baseline_login.h"
#include "wire/format.h"

namespace bench {

namespace format = netsession::format;
namespace wire = netsession::wire;

uint32_t MessageTotal(const uint8_t* header) {
  // The sum is 64 bits wide so that it cannot wrap: lengths 0xFFFFFFFF and 0x21 would add up to 32
  // in 32 bits and pass the range check.
  const uint64_t total = uint64_t{wire::Get32(header + format::kOffHeaderLength)} +
                         wire::Get32(header + format::kOffPayloadLength);
  if (total <= format::kCommonHeaderLength || total > format::kMaxMessageLength) return 0;
  return static_cast<uint32_t>(total);
}

bool SocketClient::Open(const BlastRig& rig, int sessions) {
  payloadSize_ = rig.payloadSize();
  std::vector<uint16_t> ports;
  for (int i = 0; i < sessions; ++i) ports.push_back(rig.PortFor(static_cast<size_t>(i)));
  const std::vector<int> fds = ConnectAndLogIn(ports);
  if (fds.empty()) return Fail("connection or login failed");
  const size_t capacity = BufferSize(payloadSize_);
  for (int fd : fds) {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    // The allocation leaves the bytes unwritten, so this write makes the system supply the pages
    // before the run.
    if (touchBuffers_) std::memset(buffer.get(), 0, capacity);
    connections_.push_back(Connection{fd, BlastChecker(payloadSize_), std::move(buffer), capacity});
  }
  pollSet_.Resize(connections_.size());
  // Poll slot i must stay paired with connection i, since Round uses one index for both.
  for (size_t i = 0; i < connections_.size(); ++i) pollSet_.Set(i, connections_[i].fd);
  return true;
}

bool SocketClient::Round() {
  const int ready = pollSet_.Wait(kReadyTimeoutMilliseconds);
  if (ready < 0) return errno == EINTR ? true : Fail("poll failed");
  if (ready == 0) return true;
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (pollSet_.Ready(i) && !Drain(connections_[i])) return false;
  }
  return true;
}

void SocketClient::CloseAll() {
  for (Connection& connection : connections_) close(connection.fd);
  connections_.clear();
}

uint32_t SocketClient::FewestReceived() const {
  uint32_t fewest = UINT32_MAX;
  for (const Connection& c : connections_) fewest = std::min(fewest, c.checker.received());
  return fewest;
}

bool SocketClient::Deliver(Connection& connection, const uint8_t* message, uint32_t total) {
  if (wire::Get32(message + format::kOffMagic) != format::kMagicVide) return true;
  const uint32_t headerLength = wire::Get32(message + format::kOffHeaderLength);
  // The upper bound keeps the subtraction below from wrapping: a header of 120 in a total of 100
  // would give a payload of almost 4 GiB.
  if (headerLength < format::kVideoMinHeaderLength || headerLength > total) {
    return Fail("bad video header");
  }
  if (!connection.checker.Accept(message + headerLength, total - headerLength)) {
    return Fail("damaged or out-of-order payload after " +
                std::to_string(connection.checker.received()) + " messages");
  }
  Count(total - headerLength);
  return true;
}

bool SocketClient::QuietReceive(long received) {
  if (received == 0) return Fail("the simulator closed the connection");
  // Reads errno, so it must run straight after the receive, before another call can change it.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
  return Fail(std::string("receive failed: ") + std::strerror(errno));
}

}  // namespace bench
