// The hand-written baseline of the many-session runs: one level-triggered epoll over every
// connection, non-blocking connects, the library's login request, a keep-alive on each
// online link every 4 s as the library sends them, and the library's read pattern: a 16-byte
// header `recv`, then `recv`s for exactly the rest, until the socket would block or 64 calls
// (the group's burst) have been made. It does no more: a link that never connects or never
// logs in is left waiting, never timed out nor retried, which is the least a host can do.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "many_host.h"

namespace bench {

class EpollHost final : public ManyHost {
 public:
  EpollHost();
  ~EpollHost() override;
  EpollHost(const EpollHost&) = delete;
  EpollHost& operator=(const EpollHost&) = delete;

  std::string name() const override { return "hand-written epoll"; }
  bool Open(const std::vector<uint16_t>& ports, FrameLedger& ledger) override;
  bool Turn(int timeoutMs) override;
  void CloseAll() override;

 private:
  enum class Stage { kConnecting, kLoginWait, kOnline, kClosed };
  struct Link {
    int fd = -1;
    Stage stage = Stage::kConnecting;
    std::vector<uint8_t> buffer;  // as large as the largest message so far
    size_t received = 0;          // bytes of the current message
    uint32_t total = 0;           // its length, once its header is in
  };
  struct KeepAlive {
    double dueSeconds;
    uint32_t link;
  };

  bool Connected(uint32_t index);
  bool Drain(uint32_t index);
  bool Deliver(uint32_t index, const uint8_t* message, uint32_t total);
  bool SendKeepAlives(double now);
  void Drop(uint32_t index);
  int WaitMs(int timeoutMs, double now) const;

  int epollFd_ = -1;
  std::vector<Link> links_;
  // Every link has the same interval, so the queue stays in order of due time.
  std::deque<KeepAlive> keepAlives_;
  std::vector<uint8_t> loginRequest_;
  std::vector<uint8_t> keepAlive_;
  FrameLedger* ledger_ = nullptr;
};

}  // namespace bench
