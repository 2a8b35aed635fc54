// The wake-up on every platform, as a poller sees it: a signal from another thread ends a
// wait, a drain leaves it quiet however many signals came, and signals beyond what the pipe
// (or socket) holds neither block the signalling thread nor lose the wake-up.
#include "event_loop/wakeup.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "event_loop/poller.h"
#include "tests/loopback/peer.h"  // starts Winsock on Windows

namespace netsession::event_loop {
namespace {

constexpr uint64_t kToken = 7;
constexpr int32_t kReadyWaitMs = 10000;
// More one-byte signals than the wake-up holds: a pipe's 64 KiB, or the few hundred datagrams
// a socket's receive buffer takes (fewer sends, as Wine runs each slowly).
#if defined(_WIN32)
constexpr int kManySignals = 10000;
#else
constexpr int kManySignals = 100000;
#endif

class WakeupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(wakeup_.Descriptor(), -1);
    ASSERT_EQ(wakeup_.Open(), 0);
    ASSERT_NE(poller_, nullptr);
    ASSERT_TRUE(poller_->Watch(wakeup_.Descriptor(), kReadable, kToken));
  }

  int32_t Wait(int32_t timeoutMs) {
    std::vector<PollerEvent> events(kMaxEventsPerWait);
    const int32_t count = poller_->Wait(timeoutMs, events.data(), kMaxEventsPerWait);
    if (count > 0) {
      EXPECT_EQ(events[0].token, kToken);
    }
    return count;
  }

  Wakeup wakeup_;
  std::unique_ptr<Poller> poller_ = MakePollPoller();
};

TEST_F(WakeupTest, SignalFromAnotherThreadEndsTheWaitUntilDrained) {
  const int32_t descriptor = wakeup_.Descriptor();
  ASSERT_EQ(wakeup_.Open(), 0);
  EXPECT_EQ(wakeup_.Descriptor(), descriptor) << "an open wake-up stays the one watched";
  EXPECT_EQ(Wait(0), 0);

  std::thread signaller([this] { wakeup_.Signal(); });
  EXPECT_EQ(Wait(kReadyWaitMs), 1);
  signaller.join();
  EXPECT_EQ(Wait(0), 1) << "readable until drained";
  wakeup_.Drain();
  EXPECT_EQ(Wait(0), 0);
}

TEST_F(WakeupTest, SignalsBeyondWhatItHoldsNeitherBlockNorGetLost) {
  for (int i = 0; i < kManySignals; ++i) wakeup_.Signal();
  EXPECT_EQ(Wait(0), 1);
  wakeup_.Drain();
  EXPECT_EQ(Wait(0), 0) << "one drain takes every signal";

  wakeup_.Signal();
  EXPECT_EQ(Wait(kReadyWaitMs), 1) << "a wake-up once full still wakes";
}

}  // namespace
}  // namespace netsession::event_loop
