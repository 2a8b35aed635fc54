/*
 * Opens the simulator's IPv4 listening port and handles the sockets that arrive on it.
 * OpenListener binds and, if asked, listens; FillBacklog takes that descriptor and connects to its
 * address until a connect hangs; AcceptConnection takes one waiting peer. Descriptors are plain
 * ints that pass to the caller on success.
 */
#include "listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {

namespace {

// A connect to a listener on this machine completes within microseconds unless the listener
// drops it; the queue of a listener with the least backlog fills after one or two.
constexpr int kMaxBacklogFillers = 64;
constexpr int kFillerWaitMs = 100;

// Takes the first IPv4 result and copies it out before the list is freed. The lookup is given no
// service, so the port is filled in afterwards.
bool Resolve(const std::string& host, uint16_t port, sockaddr_in& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0 || found == nullptr) {
    error = "cannot resolve " + host + ": " + gai_strerror(result);
    return false;
  }
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  return true;
}

// Reads errno before close() can overwrite it. The -1 lets OpenListener return the call directly.
int Fail(int fd, const std::string& what, std::string& error) {
  error = what + ": " + std::strerror(errno);
  close(fd);
  return -1;
}

enum class Filler { kQueued, kHangs, kFailed };

// Connects to the listener at `address`; on failure errno tells why.
Filler ConnectFiller(int fd, const sockaddr_in& address) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return Filler::kQueued;
  }
  // The socket is non-blocking, so EINPROGRESS is the normal sign of a connect still under way.
  if (errno != EINPROGRESS) return Filler::kFailed;
  pollfd connecting{fd, POLLOUT, 0};
  const int ready = poll(&connecting, 1, kFillerWaitMs);
  if (ready == 0) return Filler::kHangs;
  if (ready < 0) return Filler::kFailed;
  // Writability only says that the connect has ended; SO_ERROR says how. Its value goes into
  // errno, where Fail() looks for the reason.
  int failure = 0;
  socklen_t size = sizeof failure;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
  errno = failure;
  return failure == 0 ? Filler::kQueued : Filler::kFailed;
}

}  // namespace

int OpenListener(const std::string& host, uint16_t port, bool listen, uint16_t& boundPort,
                 std::string& error) {
  sockaddr_in address{};
  if (!Resolve(host, port, address, error)) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // restart on the same port
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail(fd, "bind " + host + ":" + std::to_string(port), error);
  }
  if (listen && ::listen(fd, SOMAXCONN) != 0) return Fail(fd, "listen", error);
  // With port 0 the kernel picks the port at bind, so the real number has to be read back.
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Fail(fd, "getsockname", error);
  }
  boundPort = ntohs(address.sin_port);
  return fd;
}

bool FillBacklog(int listenFd, std::vector<int>& fillers, std::string& error) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Calling listen() again on a listening socket just changes its backlog. The address read back
  // here is the one the fillers connect to.
  if (::listen(listenFd, 0) != 0 ||
      getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = std::string("backlog: ") + std::strerror(errno);
    return false;
  }
  for (int i = 0; i < kMaxBacklogFillers; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    switch (ConnectFiller(fd, address)) {
      case Filler::kQueued:
        // On a false return the sockets gathered so far stay in `fillers`, and closing them is
        // still up to the caller.
        fillers.push_back(fd);
        break;
      case Filler::kHangs:
        close(fd);  // the queue is full
        return true;
      case Filler::kFailed:
        Fail(fd, "filling the backlog", error);
        return false;
    }
  }
  error = "the backlog did not fill";
  return false;
}

int AcceptConnection(int listenFd, std::string& peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is set
  // here. With nobody waiting, a non-blocking listener gives -1 and EAGAIN.
  const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  // Small control messages must not wait for the peer's acknowledgement.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
  return fd;
}

void CloseWithReset(int fd) {
  // Linger switched on with a time of 0 makes close() discard unsent data and send RST.
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

}  // namespace devsim
