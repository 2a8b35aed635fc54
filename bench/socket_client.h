// What the two hand-written baselines share: connections logged in by ConnectAndLogIn, one
// poll over all of them per round, and the checks of every complete message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "blast_checker.h"
#include "client.h"
#include "poll_set.h"

namespace bench {

class SocketClient : public Client {
 public:
  // `touchBuffers`: write each receive buffer once before the run, for a client that sweeps
  // through all of it; a client that reuses its first bytes touches them in the warm-up.
  explicit SocketClient(bool touchBuffers) : touchBuffers_(touchBuffers) {}
  ~SocketClient() override { CloseAll(); }

  bool Open(const BlastRig& rig, int sessions) override;
  bool Round() override;
  void CloseAll() override;
  uint32_t FewestReceived() const override;

 protected:
  struct Connection {
    int fd;
    BlastChecker checker;
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity;
    size_t start = 0;  // first byte of the current message
    size_t end = 0;    // one past the last byte received
  };

  uint32_t payloadSize() const { return payloadSize_; }

  // Bytes of receive buffer each connection gets.
  virtual size_t BufferSize(uint32_t payloadSize) const = 0;
  // Reads what the ready connection has, within kCallsPerConnectionRound receives.
  virtual bool Drain(Connection& connection) = 0;

  // Checks a complete message at `message`; messages other than video are skipped.
  bool Deliver(Connection& connection, const uint8_t* message, uint32_t total);
  // A receive that returned `received` <= 0: true when it only would have blocked.
  bool QuietReceive(long received);

 private:
  std::vector<Connection> connections_;
  PollSet pollSet_;
  uint32_t payloadSize_ = 0;
  bool touchBuffers_;
};

// The total length its common header announces, or 0 when it is outside (16, 1 MiB].
uint32_t MessageTotal(const uint8_t* header);

}  // namespace bench
