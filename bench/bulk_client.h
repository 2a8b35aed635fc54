// Client (c): the memory-bandwidth reference. Each receive asks for all the free space of a
// large per-connection buffer, and every complete message is checked where it landed; only
// an unfinished message at the end is moved to the front, when its rest no longer fits.
#pragma once

#include "socket_client.h"

namespace bench {

class BulkClient final : public SocketClient {
 public:
  BulkClient() : SocketClient(true) {}
  std::string name() const override { return "(c) bulk recv"; }

 private:
  size_t BufferSize(uint32_t payloadSize) const override;
  bool Drain(Connection& connection) override;
  // Checks every complete message from c.start on; false on a damaged one.
  bool ParseReceived(Connection& connection);
  // Bytes the unfinished message at c.start still needs, 16 while its header is incomplete.
  size_t StillNeeded(const Connection& connection) const;
  void MakeRoom(Connection& connection);
};

}  // namespace bench
