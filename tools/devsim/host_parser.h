// Cuts the byte stream that a host sends into whole messages by the two lengths of each
// common header. Pure over bytes, with no I/O, so a socket, a file or a fuzzer can feed it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

// One whole message as it arrived: header and payload.
struct HostMessage {
  std::vector<uint8_t> bytes;
  // A message of a recording to replay: when it was received, in microseconds after the
  // recording's first record.
  int64_t replayAtMicros = 0;

  uint32_t Magic() const;
  size_t size() const { return bytes.size(); }
};

class HostParser {
 public:
  // No message kind is shorter than a control header; nothing may exceed the receive buffer
  // of a host.
  static constexpr uint64_t kMinTotal = 20;
  static constexpr uint64_t kMaxTotal = 1048576;

  // Takes the next bytes of the stream, split anywhere, and appends each message they
  // complete to `out`. Returns how many bytes were taken: all of them, unless a header
  // announces an impossible length; the stream is then broken and takes nothing more.
  size_t Feed(const uint8_t* data, size_t size, std::vector<HostMessage>& out);

  bool broken() const { return broken_; }
  // Bytes of an incomplete message held back for the next Feed.
  size_t pending() const;

 private:
  size_t FillHeader(const uint8_t* data, size_t size);
  size_t FillBody(const uint8_t* data, size_t size, std::vector<HostMessage>& out);

  std::array<uint8_t, 16> header_{};
  size_t headerFill_ = 0;
  std::vector<uint8_t> body_;  // the whole message so far, header included
  size_t total_ = 0;
  bool broken_ = false;
};

}  // namespace devsim
