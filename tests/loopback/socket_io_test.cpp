// Connecting, sending and receiving through the platform layer over loopback.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN  // keeps the old Winsock header out, which clashes with winsock2.h
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <atomic>
#include <chrono>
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

// How each socket interface reports a connection that it has started.
#ifdef _WIN32
constexpr int32_t kConnectStarted = platform::kErrWouldBlock;
#else
constexpr int32_t kConnectStarted = platform::kErrInProgress;
#endif

// Starts a connection to a bound port where nothing listens, which refuses it.
::testing::AssertionResult StartRefusedConnect(const Listener& notListening, int32_t* client) {
  *client = platform::OpenTcpSocket();
  if (*client < 0 || platform::SetNonBlocking(*client) != 0) {
    return ::testing::AssertionFailure() << "no non-blocking socket: " << LastError();
  }
  if (platform::ConnectSocket(*client, LoopbackAddress(), notListening.port()) != -1 ||
      LastError() != kConnectStarted) {
    return ::testing::AssertionFailure() << "connect did not start: " << LastError();
  }
  return ::testing::AssertionSuccess();
}

#ifdef _WIN32
// Winsock reports a failed connect in the exception set alone, which the connecting check
// does not watch: the refusal never shows as writable, so a session sees a time-out. The
// pending error knows the reason all the same, once the system has given up retrying.
TEST(Connect, RefusalNeverShowsAsWritable) {
  Listener notListening(ListenerOptions{.listening = false});
  ASSERT_TRUE(notListening.ok());
  int32_t client = platform::kInvalidSocket;
  ASSERT_TRUE(StartRefusedConnect(notListening, &client));

  int ready = -1;
  EXPECT_EQ(platform::WaitSocket(client, platform::kWaitWrite, 1, 0, &ready), 0);
  EXPECT_EQ(ready, 0);
  int32_t pending = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kClientWaitSeconds);
  while (pending == 0 && std::chrono::steady_clock::now() < giveUp) {
    ASSERT_EQ(platform::PendingSocketError(client, &pending), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pending, platform::kErrConnRefused);
  platform::CloseSocket(client);
}
#else
TEST(Connect, RefusalSurfacesAsPendingError) {
  Listener notListening(ListenerOptions{.listening = false});
  ASSERT_TRUE(notListening.ok());
  int32_t client = platform::kInvalidSocket;
  ASSERT_TRUE(StartRefusedConnect(notListening, &client));
  // Only write interest, as the connecting check asks: the failure must still wake it.
  int ready = 0;
  ASSERT_EQ(platform::WaitSocket(client, platform::kWaitWrite, kClientWaitSeconds, 0, &ready), 1);
  EXPECT_EQ(ready, platform::kWaitWrite);
  int32_t pending = 0;
  EXPECT_EQ(platform::PendingSocketError(client, &pending), 0);
  EXPECT_EQ(pending, platform::kErrConnRefused);
  platform::CloseSocket(client);
}
#endif

#ifdef _WIN32
// A host's child processes must not inherit the session's socket.
TEST(Connect, NewSocketIsNotInheritedAndBecomesNonBlocking) {
  const int32_t socket = platform::OpenTcpSocket();
  ASSERT_GE(socket, 0);
  DWORD flags = 0;
  ASSERT_TRUE(
      GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(socket)), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  EXPECT_EQ(platform::SetNonBlocking(socket), 0);
  platform::CloseSocket(socket);
}
#else
TEST(Connect, NewSocketIsCloseOnExecAndBecomesNonBlocking) {
  const int32_t socket = platform::OpenTcpSocket();
  ASSERT_GE(socket, 0);
  EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(platform::SetNonBlocking(socket), 0);
  EXPECT_NE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  platform::CloseSocket(socket);
}
#endif

using Transfer = ConnectedPair;

TEST_F(Transfer, BytesMakeTheRoundTrip) {
  std::vector<uint8_t> outgoing(3000);
  std::iota(outgoing.begin(), outgoing.end(), uint8_t{7});
  ASSERT_EQ(platform::SendBytes(client_, outgoing.data(), static_cast<uint32_t>(outgoing.size())),
            static_cast<int32_t>(outgoing.size()));
  const std::vector<uint8_t> arrived = ReadExactly(server_.get(), outgoing.size());
  ASSERT_EQ(arrived, outgoing);

  const std::vector<uint8_t> answer(arrived.rbegin(), arrived.rend());
  ASSERT_EQ(PeerSend(server_.get(), answer.data(), answer.size()),
            static_cast<int32_t>(answer.size()));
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
  if (RunsUnderWine()) GTEST_SKIP() << "Wine reports a reset as the end of the stream";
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
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_DFL);
#endif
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
      {"receive", [&] { return static_cast<int32_t>(platform::ReceiveBytes(closed, &byte, 1)); }},
      {"pending error", [&] { return platform::PendingSocketError(closed, &pending); }},
      {"wait", [&] { return platform::WaitSocket(closed, platform::kWaitRead, 0, 0, &ready); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(LastError(), platform::kErrNotSocket);
  }
}

// Spins until `flag` is set, for at most two seconds: unlike a blocking wait, it makes no
// system call that could overwrite the thread's last error on Windows.
bool SpinUntil(const std::atomic<bool>& flag) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!flag.load() && std::chrono::steady_clock::now() < giveUp) {
  }
  return flag.load();
}

// Each thread reads back its own failure, though the other thread failed in between.
TEST(LastError, BelongsToTheFailingThread) {
  std::atomic<bool> mainFailed{false};
  std::atomic<bool> otherFailed{false};
  int32_t otherThreadError = 0;
  std::thread other([&] {
    if (!SpinUntil(mainFailed)) return;
    int ready = 0;
    platform::WaitSocket(0, platform::kWaitRead, -1, 0, &ready);
    otherThreadError = LastError();
    otherFailed = true;
  });
  uint8_t byte = 0;
  const intptr_t received = platform::ReceiveBytes(-1, &byte, 1);
  mainFailed = true;
  const bool otherDone = SpinUntil(otherFailed);
  const int32_t mainThreadError = LastError();
  other.join();

  EXPECT_EQ(received, -1);
  ASSERT_TRUE(otherDone);
  EXPECT_EQ(mainThreadError, platform::kErrNotSocket);
  EXPECT_EQ(otherThreadError, platform::kErrInvalid);
}

}  // namespace
}  // namespace netsession::loopback
