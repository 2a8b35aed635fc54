// Each poller the platform has, on one loopback connection: readiness comes back with the
// socket's token, interest changes and Forget take effect, a quiet watch reports nothing, the
// peer's end is told apart as a hang-up, and a wait with nothing ready lasts its whole time-out
// (WSAPoll refuses an empty set; a precise wait still never ends early).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "event_loop/poller.h"
#include "tests/event_loop/poller_cases.h"
#include "tests/loopback/connection.h"
#include "tests/loopback/peer.h"

namespace netsession::event_loop::test {
namespace {

using Clock = std::chrono::steady_clock;
using loopback::PeerSend;

constexpr uint64_t kToken = 0x1234'5678'9ABC'DEF0;
constexpr int32_t kReadyWaitMs = 2000;

class PollerTest : public loopback::ConnectedPair,
                   public ::testing::WithParamInterface<PollerCase> {
 protected:
  void SetUp() override {
    loopback::ConnectedPair::SetUp();
    poller_ = GetParam().make();
    ASSERT_NE(poller_, nullptr);
  }

  // The events of one wait, at most `timeoutMs` long.
  std::vector<PollerEvent> Wait(int32_t timeoutMs) {
    std::vector<PollerEvent> events(kMaxEventsPerWait);
    const int32_t count = poller_->Wait(timeoutMs, events.data(), kMaxEventsPerWait);
    EXPECT_GE(count, 0);
    events.resize(count < 0 ? 0 : static_cast<size_t>(count));
    return events;
  }

  void SendOneByteToClient() {
    const uint8_t byte = 0x42;
    ASSERT_EQ(PeerSend(server_.get(), &byte, 1), 1);
    AwaitClientReadable();
  }

  // Watched for `interest`, the client sees nothing while the connection is open (writable,
  // but that was not asked for), then a hang-up once the peer closes in order.
  void ExpectThePeersEndReported(int interest) {
    ASSERT_TRUE(poller_->Watch(client_, interest, kToken));
    EXPECT_TRUE(Wait(0).empty());
    server_.Reset();
    const std::vector<PollerEvent> events = Wait(kReadyWaitMs);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, kToken);
    EXPECT_NE(events[0].ready & kHungUp, 0) << events[0].ready;
    EXPECT_NE(events[0].ready & kReadable, 0) << "a read would not block: it ends the stream";
  }

  std::unique_ptr<Poller> poller_;
};

TEST_P(PollerTest, NothingWatchedSleepsItsTimeOut) {
  const auto start = Clock::now();
  EXPECT_TRUE(Wait(200).empty());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST_P(PollerTest, ReadinessComesWithTheSocketsToken) {
  ASSERT_TRUE(poller_->Watch(client_, kReadable, kToken));
  EXPECT_TRUE(Wait(0).empty());

  SendOneByteToClient();
  const std::vector<PollerEvent> events = Wait(kReadyWaitMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].token, kToken);
  EXPECT_EQ(events[0].ready, kReadable);
}

TEST_P(PollerTest, ChangedInterestAndTokenTakeEffect) {
  ASSERT_TRUE(poller_->Watch(client_, kReadable, 1));
  EXPECT_TRUE(Wait(0).empty());
  ASSERT_TRUE(poller_->Watch(client_, kReadable | kWritable, 2));
  std::vector<PollerEvent> events = Wait(kReadyWaitMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].token, 2u);
  EXPECT_EQ(events[0].ready, kWritable);

  SendOneByteToClient();
  events = Wait(kReadyWaitMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ready, kReadable | kWritable);
}

TEST_P(PollerTest, QuietWatchAndForgottenSocketReportNothing) {
  SendOneByteToClient();
  ASSERT_TRUE(poller_->Watch(client_, 0, kToken));
  EXPECT_TRUE(Wait(100).empty());

  ASSERT_TRUE(poller_->Watch(client_, kReadable, kToken));
  EXPECT_EQ(Wait(kReadyWaitMs).size(), 1u);
  poller_->Forget(client_);
  EXPECT_TRUE(Wait(100).empty());
}

TEST_P(PollerTest, ResetConnectionWakesTheWatchAsAHangUp) {
  ASSERT_TRUE(poller_->Watch(client_, kReadable, kToken));
  loopback::ResetConnection(server_);
  const std::vector<PollerEvent> events = Wait(kReadyWaitMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].token, kToken);
  EXPECT_NE(events[0].ready & kReadable, 0);
  EXPECT_NE(events[0].ready & kHungUp, 0);
}

// The peer's orderly end is a hang-up whether the loop reads or not: a loop that stopped
// reading watches for kHungUp alone and still learns that its peer went away, while the
// room to write, never asked for, stays quiet.
TEST_P(PollerTest, ThePeersEndIsAHangUpWithoutReadInterest) {
  ExpectThePeersEndReported(kHungUp);
}

TEST_P(PollerTest, ThePeersEndIsAHangUpToAReader) {
  ExpectThePeersEndReported(kReadable);
}

// Timers are met by the wait's time-out: a wait that ended early would wake the loop for
// nothing, so the precise one never does, whether or not the system waits in nanoseconds.
TEST_P(PollerTest, APreciseWaitWithNothingReadyLastsItsWholeTimeOut) {
  ASSERT_TRUE(poller_->Watch(client_, kReadable, kToken));
  for (const auto timeout : {std::chrono::microseconds(300), std::chrono::microseconds(2500)}) {
    std::vector<PollerEvent> events(kMaxEventsPerWait);
    const auto start = Clock::now();
    EXPECT_EQ(poller_->WaitPrecisely(timeout, events.data(), kMaxEventsPerWait), 0);
    EXPECT_GE(Clock::now() - start, timeout);
  }
}

TEST(CeilMillisecondsTest, RoundsUpAndKeepsNoLimit) {
  EXPECT_EQ(CeilMilliseconds(std::chrono::nanoseconds(-1)), -1);
  EXPECT_EQ(CeilMilliseconds(std::chrono::nanoseconds(0)), 0);
  EXPECT_EQ(CeilMilliseconds(std::chrono::nanoseconds(1)), 1);
  EXPECT_EQ(CeilMilliseconds(std::chrono::milliseconds(40)), 40);
  EXPECT_EQ(CeilMilliseconds(std::chrono::hours(24 * 365)), INT32_MAX);
}

// A closed socket leaves the kernel's set on its own: its number, reused, is a new socket the
// poller must register, not one it may only change.
TEST_P(PollerTest, AReusedSocketNumberIsWatchedAnew) {
#if defined(_WIN32)
  GTEST_SKIP() << "descriptor numbers are reused through dup2 on POSIX only";
#else
  ASSERT_TRUE(poller_->Watch(client_, kReadable, 1));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(dup2(pipeEnds[0], client_), client_);  // closes the connection's socket
  close(pipeEnds[0]);
  ASSERT_TRUE(poller_->Watch(client_, kReadable, 2));
  ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
  const std::vector<PollerEvent> events = Wait(kReadyWaitMs);
  close(pipeEnds[1]);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].token, 2u);
  EXPECT_EQ(events[0].ready, kReadable);
#endif
}

// Sockets removed from the middle of the set move others about inside the poll poller; each
// ready one still comes under its own token, and a removed one never comes.
TEST_P(PollerTest, ManySocketsEachUnderItsOwnToken) {
#if defined(_WIN32)
  GTEST_SKIP() << "socket pairs are made with socketpair on POSIX only";
#else
  constexpr int kPairs = 50;
  std::vector<std::array<int, 2> > pairs(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pairs[i].data()), 0);
    ASSERT_TRUE(poller_->Watch(pairs[i][0], kReadable, static_cast<uint64_t>(i)));
  }
  for (int i = 0; i < kPairs; i += 7) poller_->Forget(pairs[i][0]);
  for (int i = 0; i < kPairs; i += 3) ASSERT_EQ(write(pairs[i][1], "x", 1), 1);
  std::vector<uint64_t> tokens;
  for (const PollerEvent& event : Wait(kReadyWaitMs)) tokens.push_back(event.token);
  std::sort(tokens.begin(), tokens.end());
  std::vector<uint64_t> expected;
  for (int i = 0; i < kPairs; i += 3) {
    if (i % 7 != 0) expected.push_back(static_cast<uint64_t>(i));
  }
  EXPECT_EQ(tokens, expected);
  for (auto& pair : pairs) {
    close(pair[0]);
    close(pair[1]);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Pollers, PollerTest, ::testing::ValuesIn(Pollers()), PollerName);

}  // namespace
}  // namespace netsession::event_loop::test
