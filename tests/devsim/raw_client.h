// A small blocking loopback client that speaks the host side of the protocol. The login
// request and talk-back audio are laid out by hand, so that the simulator is tested against
// payloads built independently of it; control framing comes from the shared builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace devsim_test {

using Bytes = std::vector<uint8_t>;
using devsim::ControlMessage;

// The host's credential scramble, written out step by step: r's bytes at 0 and 1, 14 zero
// bytes, the password zero-filled to 16 bytes, bytes 2 to 31 XOR the key, then reversed.
Bytes ScrambleCredentials(const std::string& password, uint16_t r);

Bytes LoginMessage(const std::string& user, const std::string& password, uint8_t services = 0x05,
                   uint8_t streamMode = 1, const std::string& auxName = "", uint16_t r = 0x1234);
Bytes TalkMessage(uint32_t sequence, const Bytes& payload);

uint32_t Magic(const Bytes& message);
uint32_t Command(const Bytes& message);  // of a control message
Bytes ControlPayload(const Bytes& message);

enum class ReadEnd { kMessage, kTimeout, kClosed, kReset, kError };

class RawClient {
 public:
  RawClient() = default;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  // Connects to 127.0.0.1:port within five seconds (a send that blocks gives up after as
  // long); false with the errno of the failure in lastError().
  bool Connect(uint16_t port);
  bool Send(const Bytes& bytes);
  // One whole message, or why none came within timeoutMs.
  ReadEnd Read(Bytes& message, int timeoutMs = 2000);
  // Messages until one whose control command (or, with command 0, kind) is `wanted`.
  std::optional<Bytes> ReadUntil(uint32_t magic, uint32_t command = 0, int maxMessages = 1000,
                                 int timeoutMs = 3000);
  // Logs in and returns the reply (LSUC or LFAI).
  std::optional<Bytes> Login(const std::string& user, const std::string& password,
                             uint8_t services = 0x05);
  void Close();

  int fd() const { return fd_; }
  int lastError() const { return lastError_; }

 private:
  // Reads until `wanted` unread bytes are buffered.
  ReadEnd Fill(size_t wanted, int timeoutMs);
  Bytes Take(size_t size);

  int fd_ = -1;
  int lastError_ = 0;
  Bytes buffer_;
  size_t head_ = 0;  // first unread byte of buffer_
};

}  // namespace devsim_test
