/*
 * Runs many device connections on one thread with level-triggered epoll, where each event carries
 * the index of its link. Open starts the connects and must come before Turn, which sends a link's
 * event to Connected while it is connecting and to Drain afterwards. Drain assembles one message
 * at a time for Deliver, which reports frames, logins and keep-alive answers to the ledger. A link
 * that fails is dropped and the host carries on; an impossible length, a frame the ledger rejects
 * or an unsent keep-alive makes Turn return false.
 */
#include "epoll_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "baseline_login.h"
#include "clocks.h"
#include "socket_client.h"
#include "wire/format.h"

namespace bench {

namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

constexpr double kKeepAliveSeconds = 4;
constexpr int kReceivesPerTurn = 64;
constexpr int kEventsPerWait = 1024;

// Reads errno, so it must directly follow the failed call. An interrupted receive can be treated
// the same way, because epoll reports the socket again while data is waiting.
bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// There is no queue for unsent bytes, so a partial send counts as failure.
bool SendWhole(int fd, const std::vector<uint8_t>& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

EpollHost::EpollHost()
    : epollFd_(epoll_create1(EPOLL_CLOEXEC)),
      loginRequest_(LoginRequest()),
      keepAlive_(format::kCtrlHeaderLength) {
  format::PutCtrlHeader(keepAlive_.data(), format::kCmdAck, 0);
}

EpollHost::~EpollHost() {
  CloseAll();
  if (epollFd_ >= 0) close(epollFd_);
}

bool EpollHost::Open(const std::vector<uint16_t>& ports, FrameLedger& ledger) {
  if (epollFd_ < 0) return Fail("epoll_create1 failed");
  // Only the address is kept: the ledger must outlive every later Turn.
  ledger_ = &ledger;
  links_.resize(ports.size());
  for (uint32_t i = 0; i < ports.size(); ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
    // Stored at once, so that CloseAll also closes this socket if a later step fails.
    links_[i].fd = fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ports[i]);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      return Fail(std::string("connect: ") + std::strerror(errno));
    }
    epoll_event watch{};
    // A non-blocking connect signals its end, good or bad, by making the socket writable.
    watch.events = EPOLLOUT;
    watch.data.u32 = i;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &watch) != 0) {
      return Fail(std::string("epoll_ctl: ") + std::strerror(errno));
    }
  }
  return true;
}

// The front entry is the earliest due, as each one is queued with the same interval. Rounding up
// matters: 1.2 ms to go becomes 2, whereas 1 would wake too soon and then spin on zero timeouts.
int EpollHost::WaitMs(int timeoutMs, double now) const {
  if (keepAlives_.empty()) return timeoutMs;
  const double untilDue = std::max(0.0, keepAlives_.front().dueSeconds - now);
  return std::min(timeoutMs, static_cast<int>(std::ceil(untilDue * 1000)));
}

bool EpollHost::Turn(int timeoutMs) {
  std::array<epoll_event, kEventsPerWait> events;
  const int ready =
      epoll_wait(epollFd_, events.data(), kEventsPerWait, WaitMs(timeoutMs, WallSeconds()));
  // After a signal `ready` is -1, so the loop is skipped but due keep-alives still go out.
  if (ready < 0 && errno != EINTR) return Fail(std::string("epoll_wait: ") + std::strerror(errno));
  for (int i = 0; i < ready; ++i) {
    const uint32_t index = events[i].data.u32;
    const bool ok = links_[index].stage == Stage::kConnecting ? Connected(index) : Drain(index);
    if (!ok) return false;
  }
  return SendKeepAlives(WallSeconds());
}

// The connect has ended: sends the login request on success.
bool EpollHost::Connected(uint32_t index) {
  Link& link = links_[index];
  int failure = 0;
  socklen_t size = sizeof failure;
  // SO_ERROR holds the outcome of the finished connect; zero means connected.
  getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &failure, &size);
  if (failure != 0 || !SendWhole(link.fd, loginRequest_)) {
    Drop(index);
    return true;
  }
  // Writability is no longer watched, since an idle socket is nearly always writable and would end
  // every wait at once.
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u32 = index;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, link.fd, &watch);
  link.stage = Stage::kLoginWait;
  return true;
}

// Asks only for what the current message lacks, first the 16-byte header and then the remainder:
// for a total of 1000 bytes, 16 and then 984. The buffer thus never holds part of a following
// message. What is left after kReceivesPerTurn calls stays in the socket, and epoll reports it
// next time.
bool EpollHost::Drain(uint32_t index) {
  Link& link = links_[index];
  // The stage is checked again on each pass because Deliver may have dropped the link and closed
  // its socket.
  for (int calls = 0; calls < kReceivesPerTurn && link.stage != Stage::kClosed; ++calls) {
    size_t wanted = format::kCommonHeaderLength - link.received;
    if (link.total != 0) wanted = link.total - link.received;
    if (link.buffer.size() < link.received + wanted) link.buffer.resize(link.received + wanted);
    const ssize_t got = recv(link.fd, link.buffer.data() + link.received, wanted, 0);
    if (got < 0 && WouldBlock()) return true;
    if (got <= 0) {
      Drop(index);
      return true;
    }
    link.received += static_cast<size_t>(got);
    if (link.total == 0 && link.received == format::kCommonHeaderLength) {
      link.total = MessageTotal(link.buffer.data());
      if (link.total == 0) return Fail("impossible message length");
    }
    if (link.total != 0 && link.received == link.total) {
      const uint32_t total = link.total;
      // Only the counters are reset; the bytes stay in place for Deliver until the next receive
      // overwrites them.
      link.received = 0;
      link.total = 0;
      if (!Deliver(index, link.buffer.data(), total)) return false;
    }
  }
  return true;
}

bool EpollHost::Deliver(uint32_t index, const uint8_t* message, uint32_t total) {
  const uint32_t magic = wire::Get32(message + format::kOffMagic);
  if (magic == format::kMagicVide) {
    const uint32_t headerLength = wire::Get32(message + format::kOffHeaderLength);
    if (!ledger_->Frame(index, message + headerLength, total - headerLength, WallSeconds())) {
      return Fail(ledger_->error());
    }
    return true;
  }
  // Other kinds of message are ignored. The length check keeps the command read below from picking
  // up stale bytes of an earlier, longer message.
  if (magic != format::kMagicCtrl || total < format::kCtrlHeaderLength) return true;
  switch (wire::Get32(message + format::kOffCommand)) {
    case format::kCmdLoginOk:
      links_[index].stage = Stage::kOnline;
      ledger_->LoggedIn(index);
      keepAlives_.push_back(KeepAlive{WallSeconds() + kKeepAliveSeconds, index});
      break;
    case format::kCmdLoginFailed:
      // A refused login costs only this link, so the turn still succeeds.
      Drop(index);
      break;
    case format::kCmdAck:
      ledger_->KeepAliveAnswered();
      break;
    default:
      break;
  }
  return true;
}

// Each entry sent goes to the back with a due time four seconds after `now`, which keeps the queue
// in order and lets the loop end.
bool EpollHost::SendKeepAlives(double now) {
  while (!keepAlives_.empty() && keepAlives_.front().dueSeconds <= now) {
    const uint32_t index = keepAlives_.front().link;
    keepAlives_.pop_front();
    // Drop leaves a link's entry in the queue; it is discarded here once it falls due.
    if (links_[index].stage != Stage::kOnline) continue;
    if (!SendWhole(links_[index].fd, keepAlive_)) return Fail("a keep-alive did not leave at once");
    keepAlives_.push_back(KeepAlive{now + kKeepAliveSeconds, index});
  }
  return true;
}

void EpollHost::Drop(uint32_t index) {
  Link& link = links_[index];
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, link.fd, nullptr);
  close(link.fd);
  // Marks the socket as closed, so that CloseAll does not close a number the system may have
  // reused.
  link.fd = -1;
  link.stage = Stage::kClosed;
  ledger_->Lost(index);
}

void EpollHost::CloseAll() {
  for (Link& link : links_) {
    if (link.fd >= 0) close(link.fd);
  }
  links_.clear();
  // The entries hold indexes into links_, so they must go along with it.
  keepAlives_.clear();
}

}  // namespace bench
