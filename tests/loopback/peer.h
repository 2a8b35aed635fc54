// The far side of loopback tests, written with plain POSIX calls so that only the client
// side runs through the platform layer under test. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace netsession::loopback {

inline constexpr int kPeerWaitMs = 2000;

inline uint32_t LoopbackAddress() {
  return htonl(INADDR_LOOPBACK);
}

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct ListenerOptions {
  bool listening = true;       // false: bound only, so connections to its port are refused
  int receiveBufferBytes = 0;  // SO_RCVBUF, which accepted sockets inherit; 0 keeps the system's
};

// A TCP socket bound to 127.0.0.1 at a port the system picks, the one listener of the tests
// that play a device or a server by hand. Its descriptors are closed on exec, since some tests
// start programs.
class Listener {
 public:
  Listener() : Listener(ListenerOptions{}) {}
  explicit Listener(ListenerOptions options)
      : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (options.receiveBufferBytes > 0) {
      setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &options.receiveBufferBytes,
                 sizeof options.receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = LoopbackAddress();
    bound_ = bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             (!options.listening || listen(socket_.get(), 4) == 0);
    socklen_t size = sizeof address;
    getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }

  bool ok() const { return bound_ && port_ != 0; }
  uint16_t port() const { return port_; }

  // The next incoming connection, or an empty descriptor when none comes within `waitMs`.
  Descriptor Accept(int waitMs = kPeerWaitMs) const {
    pollfd entry{socket_.get(), POLLIN, 0};
    if (poll(&entry, 1, waitMs) != 1) return Descriptor();
    return Descriptor(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  Descriptor socket_;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// Reads exactly `count` bytes from a blocking descriptor; fewer if the stream ends or
// nothing arrives in time.
inline std::vector<uint8_t> ReadExactly(int fd, size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t have = 0;
  while (have < count) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, kPeerWaitMs) != 1) break;
    const ssize_t got = recv(fd, bytes.data() + have, count - have, 0);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// Whether the stream ends in order, with no further byte, within the wait.
inline bool StreamEnds(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, kPeerWaitMs) != 1) return false;
  uint8_t byte = 0;
  return recv(fd, &byte, 1, 0) == 0;
}

// Closes the connection with a reset instead of an orderly end.
inline void ResetConnection(Descriptor& connection) {
  linger abort{1, 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  connection.Reset();
}

}  // namespace netsession::loopback
