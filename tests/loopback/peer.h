// The far side of loopback tests, written with the plain BSD socket calls (Winsock's on
// Windows) so that only the client side runs through the platform layer under test. Every
// wait is bounded.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <utility>
#include <vector>

namespace netsession::loopback {

// The few calls whose names or argument types differ between the two socket interfaces.
// Descriptors are closed on exec (not inherited, on Windows), since some tests start programs.
#ifdef _WIN32
// Winsock serves no call before WSAStartup; the peer may open its sockets first.
inline const bool kWinsockStarted = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

inline int OpenPeerSocket() {
  return static_cast<int>(WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}
inline int AcceptPeer(int listener) {
  return static_cast<int>(accept(static_cast<SOCKET>(listener), nullptr, nullptr));
}
inline void ClosePeerSocket(int fd) {
  closesocket(static_cast<SOCKET>(fd));
}
inline int PollPeer(int fd, short events, int milliseconds) {
  WSAPOLLFD entry{static_cast<SOCKET>(fd), events, 0};
  return WSAPoll(&entry, 1, milliseconds);
}
inline int PeerSend(int fd, const uint8_t* bytes, size_t length) {
  return send(static_cast<SOCKET>(fd), reinterpret_cast<const char*>(bytes),
              static_cast<int>(length), 0);
}
inline int PeerReceive(int fd, uint8_t* bytes, size_t length) {
  return recv(static_cast<SOCKET>(fd), reinterpret_cast<char*>(bytes), static_cast<int>(length), 0);
}
// Wine, which runs the Windows tests on Linux, exports its version from its ntdll.
inline bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
inline int OpenPeerSocket() {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline int AcceptPeer(int listener) {
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
inline void ClosePeerSocket(int fd) {
  close(fd);
}
inline int PollPeer(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, milliseconds);
}
inline ssize_t PeerSend(int fd, const uint8_t* bytes, size_t length) {
  return send(fd, bytes, length, 0);
}
inline ssize_t PeerReceive(int fd, uint8_t* bytes, size_t length) {
  return recv(fd, bytes, length, 0);
}
inline bool RunsUnderWine() {
  return false;
}
#endif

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
    if (fd_ >= 0) ClosePeerSocket(fd_);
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
// that play a device or a server by hand.
class Listener {
 public:
  Listener() : Listener(ListenerOptions{}) {}
  explicit Listener(ListenerOptions options) : socket_(OpenPeerSocket()) {
    if (options.receiveBufferBytes > 0) {
      setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF,
                 reinterpret_cast<const char*>(&options.receiveBufferBytes),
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
    if (PollPeer(socket_.get(), POLLIN, waitMs) != 1) return Descriptor();
    return Descriptor(AcceptPeer(socket_.get()));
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
    if (PollPeer(fd, POLLIN, kPeerWaitMs) != 1) break;
    const auto got = PeerReceive(fd, bytes.data() + have, count - have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// Whether the stream ends in order, with no further byte, within the wait.
inline bool StreamEnds(int fd) {
  if (PollPeer(fd, POLLIN, kPeerWaitMs) != 1) return false;
  uint8_t byte = 0;
  return PeerReceive(fd, &byte, 1) == 0;
}

// Closes the connection with a reset instead of an orderly end.
inline void ResetConnection(Descriptor& connection) {
  linger abort{1, 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
             sizeof abort);
  connection.Reset();
}

}  // namespace netsession::loopback
