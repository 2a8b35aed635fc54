// A client connection made through the platform layer to a loopback listener, and the
// helpers the tests use on its client side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "tests/loopback/peer.h"

namespace netsession::loopback {

inline constexpr int32_t kClientWaitSeconds = 2;

// Opens a non-blocking socket and starts connecting it to 127.0.0.1 at `port`.
inline ::testing::AssertionResult StartConnect(uint16_t port, int32_t* socket) {
  *socket = platform::OpenTcpSocket();
  if (*socket < 0) {
    return ::testing::AssertionFailure() << "socket failed: " << platform::LastError();
  }
  if (platform::SetNonBlocking(*socket) != 0) {
    return ::testing::AssertionFailure() << "non-blocking failed: " << platform::LastError();
  }
  if (platform::ConnectSocket(*socket, LoopbackAddress(), port) == 0) {
    return ::testing::AssertionSuccess();
  }
  const int32_t error = platform::LastError();
  if (error == platform::kErrWouldBlock || error == platform::kErrInProgress) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "connect failed: " << error;
}

// Receives up to `count` bytes through the platform layer, waiting for each piece.
inline std::vector<uint8_t> ReceiveThroughPlatform(int32_t socket, size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t have = 0;
  while (have < count) {
    int ready = 0;
    if (platform::WaitSocket(socket, platform::kWaitRead, kClientWaitSeconds, 0, &ready) != 1) {
      break;
    }
    const intptr_t got =
        platform::ReceiveBytes(socket, bytes.data() + have, static_cast<uint32_t>(count - have));
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// A connected pair: `client_` through the platform layer, `server_` its accepted peer.
class ConnectedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.ok());
    ASSERT_TRUE(StartConnect(listener_.port(), &client_));
    int ready = 0;
    ASSERT_EQ(platform::WaitSocket(client_, platform::kWaitWrite, kClientWaitSeconds, 0, &ready),
              1);
    int32_t pending = -1;
    ASSERT_EQ(platform::PendingSocketError(client_, &pending), 0);
    ASSERT_EQ(pending, 0);
    server_ = listener_.Accept();
    ASSERT_GE(server_.get(), 0);
  }

  void TearDown() override {
    if (client_ >= 0) platform::CloseSocket(client_);
  }

  // Waits until the client sees the peer's bytes or end, so readiness is settled.
  void AwaitClientReadable() {
    int ready = 0;
    ASSERT_EQ(platform::WaitSocket(client_, platform::kWaitRead, kClientWaitSeconds, 0, &ready), 1);
  }

  Listener listener_;
  int32_t client_ = platform::kInvalidSocket;
  Descriptor server_;
};

}  // namespace netsession::loopback
