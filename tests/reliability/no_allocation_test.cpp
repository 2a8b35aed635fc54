// No allocation after creation: sessions that connect, log in, receive every stream, send
// commands and talk audio, lose their connection and log in again, all on one thread while
// the allocation counter is armed there. The simulator runs on its own thread, not counted.
// The device is given by dotted address: a host name goes through the system's resolver on
// every connection attempt, and that allocates.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "host_session.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/loopback_device.h"
#include "wire/little_endian.h"

namespace reliability {
namespace {

using netsession::test::ProcessAllocations;
using netsession::test::ThreadAllocations;

constexpr int kSessions = 2;
constexpr int kLogins = 3;

// Keeps the optimiser from dropping an allocation whose result is unused.
void* volatile sink = nullptr;

TEST(AllocationCounterTest, CountsMallocAndNewOnTheCallingThread) {
  const uint64_t before = ThreadAllocations();
  sink = std::malloc(16);
  std::free(sink);
  sink = new int(1);
  delete static_cast<int*>(sink);
  EXPECT_EQ(ThreadAllocations() - before, 2u);
}

TEST(AllocationCounterTest, OtherThreadsCountOnlyInTheProcessTotal) {
  std::atomic<int> step{0};
  std::thread other([&] {
    while (step.load() == 0) std::this_thread::yield();
    sink = std::malloc(32);
    std::free(sink);
    step = 2;
  });
  const uint64_t before = ThreadAllocations();
  const uint64_t processBefore = ProcessAllocations();
  step = 1;
  const auto giveUp = Clock::now() + milliseconds(5000);
  while (step.load() != 2 && Clock::now() < giveUp) std::this_thread::yield();
  EXPECT_EQ(ThreadAllocations() - before, 0u);
  EXPECT_GE(ProcessAllocations() - processBefore, 1u);
  other.join();
  EXPECT_EQ(step.load(), 2);
}

// Events by their top byte; a plain array, so that counting allocates nothing.
using EventCounts = std::array<int, 256>;

int Logins(const EventCounts& counts) {
  return counts[EVENT_LOGIN_OK >> 24] + counts[EVENT_LOGIN_OK_NO_TALK >> 24];
}

TEST(NoAllocationTest, ConnectLoginStreamSendAndReconnectAllocateNothing) {
  devsim::Options options = DeviceOptions();
  options.faults.resetAfter = 40;
  options.streams.eventIntervalMs = 100;
  RunningDevice device(options);
  ASSERT_TRUE(device.started());
  std::array<NetSession*, kSessions> sessions{};
  for (NetSession*& s : sessions) {
    s = NETSESSION_Init("127.0.0.1", device.Port(), "aux", kUser, kPassword,
                        NETSESSION_SERVICE_TALK);
    ASSERT_NE(s, nullptr);
  }
  std::array<EventCounts, kSessions> counts{};
  std::array<uint8_t, 1200> payload{};
  int sendsQueued = 0;
  bool closedByHost = false;

  const uint64_t before = ThreadAllocations();
  const auto giveUp = Clock::now() + milliseconds(10000);
  bool done = false;
  while (!done && Clock::now() < giveUp) {
    done = true;
    for (int i = 0; i < kSessions; ++i) {
      NetSession* s = sessions[i];
      s->Wait(s, 0, 1000);
      const uint32_t event = s->Process(s);
      ++counts[i][event >> 24];
      if (s->state == STATE_ONLINE) {
        sendsQueued += s->SendCtrl(s, netsession::wire::FourCC("PTZC"), payload.data(), 64) == 0;
        sendsQueued += s->SendAudio(s, payload.data(), 320) == 0;
        sendsQueued += s->SendAudioEx(s, 1, 2, 3, 4, payload.data(), 160) == 0;
        if (!closedByHost && Logins(counts[i]) == 2) {
          s->Close(s);  // a host's own Close, with its logout, is part of the life too
          closedByHost = true;
        }
      }
      done = done && Logins(counts[i]) >= kLogins && counts[i][EVENT_VIDEO >> 24] > 0 &&
             counts[i][EVENT_AUDIO >> 24] > 0 && counts[i][EVENT_EVNT >> 24] > 0;
    }
  }
  const uint64_t allocations = ThreadAllocations() - before;

  for (NetSession* s : sessions) s->Release(s);
  EXPECT_TRUE(done) << "the sessions did not get through their logins and streams in time";
  EXPECT_TRUE(closedByHost);
  EXPECT_GT(sendsQueued, 0);
  for (const EventCounts& c : counts) {
    EXPECT_GE(c[EVENT_DISCONNECTED >> 24], kLogins - 1);
  }
  EXPECT_EQ(allocations, 0u) << "the library allocated after creation";
}

}  // namespace
}  // namespace reliability
