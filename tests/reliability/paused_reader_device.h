// A device for the one fault the simulator cannot undo: it answers the login, then reads
// nothing until the test tells it to read again, and from then on keeps every message the
// host sent. One connection, on its own thread, over 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host_parser.h"
#include "protocol/format.h"

namespace reliability {

class PausedReaderDevice {
 public:
  PausedReaderDevice() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer, inherited by the accepted socket, fills the host's pool sooner.
    const int small = kReceiveBuffer;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }

  ~PausedReaderDevice() {
    stopping_ = true;
    thread_.join();
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }

  PausedReaderDevice(const PausedReaderDevice&) = delete;
  PausedReaderDevice& operator=(const PausedReaderDevice&) = delete;

  uint16_t port() const { return port_; }
  bool loggedIn() const { return loggedIn_; }
  void StartReading() { reading_ = true; }

  // Every message read since the login request, the request included.
  std::vector<devsim::HostMessage> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static constexpr int kReceiveBuffer = 4096;
  static constexpr int kPollMs = 10;

  bool Readable(int fd) const {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, kPollMs) > 0;
  }

  void Run() {
    while (!stopping_ && connection_ < 0) {
      if (Readable(listener_)) connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    while (!stopping_ && connection_ >= 0) {
      const bool wantsLogin = !loggedIn_;
      if ((wantsLogin || reading_) && Readable(connection_)) {
        if (!ReadSome()) return;
        if (wantsLogin && !Received().empty()) AnswerLogin();
      } else if (!wantsLogin && !reading_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      }
    }
  }

  bool ReadSome() {
    std::array<uint8_t, 65536> buffer;
    const ssize_t got = recv(connection_, buffer.data(), buffer.size(), 0);
    if (got <= 0) return false;
    std::lock_guard lock(mutex_);
    parser_.Feed(buffer.data(), static_cast<size_t>(got), received_);
    return !parser_.broken();
  }

  void AnswerLogin() {
    namespace format = netsession::format;
    std::vector<uint8_t> reply(format::kCtrlHeaderLength + format::kDeviceInfoSize);
    format::PutCtrlHeader(reply.data(), format::kCmdLoginOk, format::kDeviceInfoSize);
    reply[format::kOffCtrlPayload + format::kInfoOffGrantedServices] = format::kServiceTalkBit;
    send(connection_, reply.data(), reply.size(), MSG_NOSIGNAL);
    loggedIn_ = true;
  }

  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reading_{false};
  std::atomic<bool> loggedIn_{false};
  std::mutex mutex_;
  devsim::HostParser parser_;
  std::vector<devsim::HostMessage> received_;
  std::thread thread_;
};

}  // namespace reliability
