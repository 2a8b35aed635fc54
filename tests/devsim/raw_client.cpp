/*
 * Plays the host against a simulator over one blocking TCP connection. The free functions build
 * login and talk messages and pick received ones apart; RawClient moves the bytes. Read() asks
 * Fill() to buffer first the 16-byte header and then the length it announces, and Take() hands the
 * message out, while bytes beyond it stay in buffer_ for the next call. Connect() must succeed
 * before anything is sent or read, and it drops whatever an earlier connection left behind.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "wire/format.h"

namespace devsim_test {

namespace format = netsession::format;
namespace wire = netsession::wire;

// The password may have at most 16 characters, as the copy into the 32-byte block has no bound of
// its own. With r = 0x1234 the key is the low byte 0x34, so 'a' (0x61) becomes 0x55 and the zero
// padding becomes 0x34. After the reversal the key is the last byte and the password's first
// character is at index 15.
Bytes ScrambleCredentials(const std::string& password, uint16_t r) {
  Bytes block(32, 0);
  block[0] = static_cast<uint8_t>(r);
  block[1] = static_cast<uint8_t>(r >> 8);
  std::copy(password.begin(), password.end(), block.begin() + 16);
  // Starting at 2 leaves r itself in the clear, and block[0] stays constant while it serves as the
  // key.
  for (size_t i = 2; i < block.size(); ++i) block[i] ^= block[0];
  std::reverse(block.begin(), block.end());
  return block;
}

Bytes LoginMessage(const std::string& user, const std::string& password, uint8_t services,
                   uint8_t streamMode, const std::string& auxName, uint16_t r) {
  // 50 bytes are 2 single-byte fields, 16 for the user and 32 for the scrambled block; an
  // auxiliary name adds 32 more. The names are zero-padded and must fit their fields, since
  // nothing here cuts them.
  Bytes payload(auxName.empty() ? 50 : 82, 0);
  payload[0] = services;
  payload[1] = streamMode;
  std::copy(user.begin(), user.end(), payload.begin() + 2);
  const Bytes block = ScrambleCredentials(password, r);
  std::copy(block.begin(), block.end(), payload.begin() + 18);
  std::copy(auxName.begin(), auxName.end(), payload.begin() + 50);
  return ControlMessage(format::kCmdLogin, payload);
}

Bytes TalkMessage(uint32_t sequence, const Bytes& payload) {
  Bytes message(36 + payload.size(), 0);
  format::PutCommonHeader(message.data(), format::kMagicAudi, 36,
                          static_cast<uint32_t>(payload.size()));
  wire::Put32(message.data() + 20, sequence);
  std::copy(payload.begin(), payload.end(), message.begin() + 36);
  return message;
}

uint32_t Magic(const Bytes& message) {
  // A message too short to hold the field gives 0, so callers can compare the result without
  // checking the size first.
  return message.size() < 4 ? 0 : wire::Get32(message.data());
}

uint32_t Command(const Bytes& message) {
  return message.size() < 20 ? 0 : wire::Get32(message.data() + 16);
}

Bytes ControlPayload(const Bytes& message) {
  return message.size() < 20 ? Bytes{} : Bytes(message.begin() + 20, message.end());
}

RawClient::~RawClient() {
  Close();
}

bool RawClient::Connect(uint16_t port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A listener that takes no more lets a connect hang for minutes; fail the test sooner.
  const timeval connectLimit{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    lastError_ = errno;
    Close();
    return false;
  }
  return true;
}

bool RawClient::Send(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program. The loop is needed because send may take only part of the
    // bytes.
    const ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) {
      lastError_ = errno;
      return false;
    }
    done += static_cast<size_t>(sent);
  }
  return true;
}

ReadEnd RawClient::Fill(size_t wanted, int timeoutMs) {
  // The deadline is fixed once, so a peer that trickles single bytes cannot stretch the wait. If
  // enough is already buffered, neither the clock nor the socket is consulted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (buffer_.size() - head_ < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadEnd::kTimeout;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) == 0) return ReadEnd::kTimeout;
    uint8_t chunk[65536];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got == 0) return ReadEnd::kClosed;
    if (got < 0) {
      lastError_ = errno;
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? ReadEnd::kReset : ReadEnd::kError;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + got);
  }
  return ReadEnd::kMessage;
}

Bytes RawClient::Take(size_t size) {
  // The caller must have had Fill() buffer at least `size` bytes.
  const auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(head_);
  Bytes taken(from, from + static_cast<std::ptrdiff_t>(size));
  head_ += size;
  // Erasing shifts the unread rest to the front, so it is put off until nothing is left or more
  // than 1 MiB has been consumed.
  if (head_ == buffer_.size() || head_ > (1u << 20)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return taken;
}

ReadEnd RawClient::Read(Bytes& message, int timeoutMs) {
  // Nothing is taken until the whole message is there, so a read that timed out halfway can simply
  // be repeated. Each of the two fills gets the full timeoutMs.
  ReadEnd end = Fill(16, timeoutMs);
  if (end != ReadEnd::kMessage) return end;
  const uint8_t* header = buffer_.data() + head_;
  // The sum is made in 64 bits: lengths of 0xFFFFFFFF and 17 would wrap to a plausible 16 in 32
  // bits.
  const uint64_t total = uint64_t{wire::Get32(header + 4)} + wire::Get32(header + 8);
  if (total < 16 || total > format::kMaxMessageLength) {
    message = Take(16);  // the bare header, for tests that look at an impossible one
    return ReadEnd::kMessage;
  }
  end = Fill(static_cast<size_t>(total), timeoutMs);
  if (end != ReadEnd::kMessage) return end;
  message = Take(static_cast<size_t>(total));
  return ReadEnd::kMessage;
}

std::optional<Bytes> RawClient::ReadUntil(uint32_t magic, uint32_t command, int maxMessages,
                                          int timeoutMs) {
  Bytes message;
  // Messages that do not match are dropped, and the time-out applies to each message, not to the
  // whole search.
  for (int i = 0; i < maxMessages; ++i) {
    if (Read(message, timeoutMs) != ReadEnd::kMessage) return std::nullopt;
    if (Magic(message) == magic && (command == 0 || Command(message) == command)) return message;
  }
  return std::nullopt;
}

std::optional<Bytes> RawClient::Login(const std::string& user, const std::string& password,
                                      uint8_t services) {
  if (!Send(LoginMessage(user, password, services))) return std::nullopt;
  Bytes reply;
  // Whatever arrives first counts as the reply; checking its command is left to the caller.
  if (Read(reply) != ReadEnd::kMessage) return std::nullopt;
  return reply;
}

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Leftover bytes would make the next connection start in the middle of an old message.
  buffer_.clear();
  head_ = 0;
}

}  // namespace devsim_test
