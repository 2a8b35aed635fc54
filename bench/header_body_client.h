// Client (b): the library's read pattern written by hand. Each message is read as a 16-byte
// header receive and then body receives for exactly the rest, into the start of a 1 MiB
// buffer per connection; a ready connection is read until its socket would block.
#pragma once

#include "socket_client.h"

namespace bench {

class HeaderBodyClient final : public SocketClient {
 public:
  HeaderBodyClient() : SocketClient(false) {}
  std::string name() const override { return "(b) header+body"; }

 private:
  size_t BufferSize(uint32_t payloadSize) const override;
  bool Drain(Connection& connection) override;
};

}  // namespace bench
