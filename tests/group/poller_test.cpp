// Each poller the platform has, on one loopback connection: readiness comes back with the
// socket's token, interest changes and Forget take effect, a quiet watch reports nothing, and a
// poller with nothing to watch still sleeps its time-out (WSAPoll refuses an empty set).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "group/poller.h"
#include "tests/group/poller_cases.h"
#include "tests/loopback/connection.h"
#include "tests/loopback/peer.h"

namespace netsession::group::test {
namespace {

using Clock = std::chrono::steady_clock;
using loopback::PeerSend;

constexpr uint64_t kToken = 0x1234'5678'9ABC'DEF0;
constexpr int32_t kReadyWaitMs = 2000;

class GroupPollerTest : public loopback::ConnectedPair,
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

  std::unique_ptr<Poller> poller_;
};

TEST_P(GroupPollerTest, NothingWatchedSleepsItsTimeOut) {
  const auto start = Clock::now();
  EXPECT_TRUE(Wait(200).empty());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST_P(GroupPollerTest, ReadinessComesWithTheSocketsToken) {
  ASSERT_TRUE(poller_->Watch(client_, kReadable, kToken));
  EXPECT_TRUE(Wait(0).empty());

  SendOneByteToClient();
  const std::vector<PollerEvent> events = Wait(kReadyWaitMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].token, kToken);
  EXPECT_EQ(events[0].ready, kReadable);
}

TEST_P(GroupPollerTest, ChangedInterestAndTokenTakeEffect) {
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

TEST_P(GroupPollerTest, QuietWatchAndForgottenSocketReportNothing) {
  SendOneByteToClient();
  ASSERT_TRUE(poller_->Watch(client_, 0, kToken));
  EXPECT_TRUE(Wait(100).empty());

  ASSERT_TRUE(poller_->Watch(client_, kReadable, kToken));
  EXPECT_EQ(Wait(kReadyWaitMs).size(), 1u);
  poller_->Forget(client_);
  EXPECT_TRUE(Wait(100).empty());
}

TEST_P(GroupPollerTest, ResetConnectionWakesTheWatch) {
  ASSERT_TRUE(poller_->Watch(client_, kReadable, kToken));
  loopback::ResetConnection(server_);
  const std::vector<PollerEvent> events = Wait(kReadyWaitMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].token, kToken);
  EXPECT_NE(events[0].ready & kReadable, 0);
}

// A closed socket leaves the kernel's set on its own: its number, reused, is a new socket the
// poller must register, not one it may only change.
TEST_P(GroupPollerTest, AReusedSocketNumberIsWatchedAnew) {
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

INSTANTIATE_TEST_SUITE_P(Pollers, GroupPollerTest, ::testing::ValuesIn(Pollers()), PollerName);

}  // namespace
}  // namespace netsession::group::test
