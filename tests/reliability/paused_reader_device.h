// A device for the one fault the simulator cannot undo: it answers the login, then reads
// nothing until the test tells it to read again, and from then on keeps every message the
// host sent. One connection, on its own thread, over 127.0.0.1.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host_parser.h"
#include "messages.h"
#include "tests/loopback/peer.h"

namespace reliability {

class PausedReaderDevice {
 public:
  // A small receive buffer, inherited by the accepted socket, fills the host's pool sooner.
  PausedReaderDevice() : listener_({.receiveBufferBytes = kReceiveBuffer}) {
    thread_ = std::thread([this] { Run(); });
  }

  ~PausedReaderDevice() {
    stopping_ = true;
    thread_.join();
  }

  PausedReaderDevice(const PausedReaderDevice&) = delete;
  PausedReaderDevice& operator=(const PausedReaderDevice&) = delete;

  uint16_t port() const { return listener_.ok() ? listener_.port() : 0; }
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
    while (!stopping_ && connection_.get() < 0) connection_ = listener_.Accept(kPollMs);
    while (!stopping_ && connection_.get() >= 0) {
      const bool wantsLogin = !loggedIn_;
      if ((wantsLogin || reading_) && Readable(connection_.get())) {
        if (!ReadSome()) return;
        if (wantsLogin && !Received().empty()) AnswerLogin();
      } else if (!wantsLogin && !reading_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      }
    }
  }

  bool ReadSome() {
    std::array<uint8_t, 65536> buffer;
    const ssize_t got = recv(connection_.get(), buffer.data(), buffer.size(), 0);
    if (got <= 0) return false;
    std::lock_guard lock(mutex_);
    parser_.Feed(buffer.data(), static_cast<size_t>(got), received_);
    return !parser_.broken();
  }

  // The simulator's own reply, which grants every service, talk included.
  void AnswerLogin() {
    devsim::Bytes reply;
    devsim::AppendLoginOk(reply, devsim::Profile{}, {});
    send(connection_.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    loggedIn_ = true;
  }

  netsession::loopback::Listener listener_;
  netsession::loopback::Descriptor connection_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reading_{false};
  std::atomic<bool> loggedIn_{false};
  std::mutex mutex_;
  devsim::HostParser parser_;
  std::vector<devsim::HostMessage> received_;
  std::thread thread_;
};

}  // namespace reliability
