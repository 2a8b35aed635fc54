// Connecting, sending and receiving through the platform layer over loopback.
#include <fcntl.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/loopback/connection.h"
#include "tests/loopback/peer.h"

namespace netsession::loopback {
namespace {

using platform::LastError;

TEST(Connect, CompletesAsWritableWithNoPendingError) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  int32_t client = platform::kInvalidSocket;
  ASSERT_TRUE(StartConnect(listener.port(), &client));

  int ready = 0;
  EXPECT_EQ(platform::WaitSocket(client, platform::kWaitWrite, kClientWaitSeconds, 0, &ready), 1);
  EXPECT_EQ(ready, platform::kWaitWrite);
  int32_t pending = -1;
  EXPECT_EQ(platform::PendingSocketError(client, &pending), 0);
  EXPECT_EQ(pending, 0);
  EXPECT_GE(listener.Accept().get(), 0);
  EXPECT_EQ(platform::CloseSocket(client), 0);
}

TEST(Connect, RefusalSurfacesAsPendingError) {
  Listener notListening(ListenerOptions{.listening = false});
  ASSERT_TRUE(notListening.ok());
  int32_t client = platform::OpenTcpSocket();
  ASSERT_GE(client, 0);
  ASSERT_EQ(platform::SetNonBlocking(client), 0);

  ASSERT_EQ(platform::ConnectSocket(client, LoopbackAddress(), notListening.port()), -1);
  ASSERT_EQ(LastError(), platform::kErrInProgress);
  // Only write interest, as the connecting check asks: the failure must still wake it.
  int ready = 0;
  ASSERT_EQ(platform::WaitSocket(client, platform::kWaitWrite, kClientWaitSeconds, 0, &ready), 1);
  EXPECT_EQ(ready, platform::kWaitWrite);
  int32_t pending = 0;
  EXPECT_EQ(platform::PendingSocketError(client, &pending), 0);
  EXPECT_EQ(pending, platform::kErrConnRefused);
  platform::CloseSocket(client);
}

TEST(Connect, NewSocketIsCloseOnExecAndBecomesNonBlocking) {
  const int32_t socket = platform::OpenTcpSocket();
  ASSERT_GE(socket, 0);
  EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(platform::SetNonBlocking(socket), 0);
  EXPECT_NE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  platform::CloseSocket(socket);
}

using Transfer = ConnectedPair;

TEST_F(Transfer, BytesMakeTheRoundTrip) {
  std::vector<uint8_t> outgoing(3000);
  std::iota(outgoing.begin(), outgoing.end(), uint8_t{7});
  ASSERT_EQ(platform::SendBytes(client_, outgoing.data(), static_cast<uint32_t>(outgoing.size())),
            static_cast<int32_t>(outgoing.size()));
  const std::vector<uint8_t> arrived = ReadExactly(server_.get(), outgoing.size());
  ASSERT_EQ(arrived, outgoing);

  const std::vector<uint8_t> answer(arrived.rbegin(), arrived.rend());
  ASSERT_EQ(send(server_.get(), answer.data(), answer.size(), 0),
            static_cast<ssize_t>(answer.size()));
  EXPECT_EQ(ReceiveThroughPlatform(client_, answer.size()), answer);
}

TEST_F(Transfer, ReceiveWithNothingQueuedWouldBlock) {
  uint8_t byte = 0;
  EXPECT_EQ(platform::ReceiveBytes(client_, &byte, 1), -1);
  EXPECT_EQ(LastError(), platform::kErrWouldBlock);
}

TEST_F(Transfer, ReceiveGivesZeroAtEndOfStreamEveryTime) {
  server_.Reset();
  AwaitClientReadable();
  uint8_t byte = 0;
  EXPECT_EQ(platform::ReceiveBytes(client_, &byte, 1), 0);
  EXPECT_EQ(platform::ReceiveBytes(client_, &byte, 1), 0);
}

TEST_F(Transfer, ReceiveAfterPeerResetReportsTheReset) {
  ResetConnection(server_);
  AwaitClientReadable();
  uint8_t byte = 0;
  EXPECT_EQ(platform::ReceiveBytes(client_, &byte, 1), -1);
  EXPECT_EQ(LastError(), platform::kErrConnReset);
}

TEST_F(Transfer, SendIntoAFullSocketWouldBlockAndIsNotWritable) {
  const std::vector<uint8_t> chunk(64 * 1024, 0x5A);
  int32_t result = 0;
  for (int attempt = 0; attempt < 1000 && result >= 0; ++attempt) {
    result = platform::SendBytes(client_, chunk.data(), static_cast<uint32_t>(chunk.size()));
  }
  ASSERT_EQ(result, -1);
  EXPECT_EQ(LastError(), platform::kErrWouldBlock);
  int ready = -1;
  EXPECT_EQ(platform::WaitSocket(client_, platform::kWaitWrite, 0, 0, &ready), 0);
  EXPECT_EQ(ready, 0);
}

// Exits 0 when every send on the reset connection failed with WSAECONNRESET; a SIGPIPE
// kills the process instead.
[[noreturn]] void SendOnResetConnectionAndExit(int32_t socket) {
  std::signal(SIGPIPE, SIG_DFL);
  const uint8_t bytes[16] = {};
  bool allReset = true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    allReset = allReset && platform::SendBytes(socket, bytes, sizeof bytes) == -1 &&
               LastError() == platform::kErrConnReset;
  }
  std::_Exit(allReset ? 0 : 1);
}

using PeerResetDeathTest = ConnectedPair;

TEST_F(PeerResetDeathTest, SendingRaisesNoSignal) {
  ResetConnection(server_);
  AwaitClientReadable();
  EXPECT_EXIT(SendOnResetConnectionAndExit(client_), ::testing::ExitedWithCode(0), "");
}

TEST(ClosedDescriptor, EveryCallReportsNotASocket) {
  const int32_t closed = platform::OpenTcpSocket();
  ASSERT_GE(closed, 0);
  ASSERT_EQ(platform::CloseSocket(closed), 0);

  uint8_t byte = 0;
  int32_t pending = 0;
  int ready = 0;
  const std::pair<const char*, std::function<int32_t()>> calls[] = {
      {"close", [&] { return platform::CloseSocket(closed); }},
      {"non-blocking", [&] { return platform::SetNonBlocking(closed); }},
      {"connect", [&] { return platform::ConnectSocket(closed, LoopbackAddress(), 9); }},
      {"send", [&] { return platform::SendBytes(closed, &byte, 1); }},
      {"receive", [&] { return platform::ReceiveBytes(closed, &byte, 1); }},
      {"pending error", [&] { return platform::PendingSocketError(closed, &pending); }},
      {"wait", [&] { return platform::WaitSocket(closed, platform::kWaitRead, 0, 0, &ready); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(LastError(), platform::kErrNotSocket);
  }
}

TEST(LastError, BelongsToTheFailingThread) {
  uint8_t byte = 0;
  ASSERT_EQ(platform::ReceiveBytes(-1, &byte, 1), -1);
  ASSERT_EQ(LastError(), platform::kErrNotSocket);

  int32_t otherThreadError = 0;
  std::thread other([&] {
    int ready = 0;
    platform::WaitSocket(0, platform::kWaitRead, -1, 0, &ready);
    otherThreadError = LastError();
  });
  other.join();
  EXPECT_EQ(otherThreadError, platform::kErrInvalid);
  EXPECT_EQ(LastError(), platform::kErrNotSocket);
}

}  // namespace
}  // namespace netsession::loopback
