// Readiness waits through the platform layer: results as select gives them, time-outs,
// broken connections, bad arguments and descriptors beyond select's reach.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include <chrono>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/loopback/connection.h"
#include "tests/loopback/peer.h"

namespace netsession::loopback {
namespace {

using platform::kWaitRead;
using platform::kWaitWrite;
using platform::LastError;
using platform::WaitSocket;

// Both interests in one mask. WaitSocket reports readiness in the same bits, so a result can be
// compared with the mask that was asked for.
constexpr int kBoth = kWaitRead | kWaitWrite;

class Wait : public ConnectedPair {
 protected:
  // Returns once the byte can be read at the client, so the waits with a time-out of 0 that follow
  // cannot run ahead of its delivery.
  void SendOneByteToClient() {
    const uint8_t byte = 0x42;
    ASSERT_EQ(PeerSend(server_.get(), &byte, 1), 1);
    AwaitClientReadable();
  }
};

struct TimeOutCase {
  const char* name;
  int32_t seconds;
  int32_t microseconds;
  std::chrono::milliseconds atLeast;  // well below the time-out: only an early return fails
};

class WaitTimeOut : public Wait, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(WaitTimeOut, ReturnsZeroOnlyAfterTheTimeOut) {
  const TimeOutCase& c = GetParam();
  // Starts at -1, so that the 0 expected below proves WaitSocket wrote the result on a time-out
  // too.
  int ready = -1;
  // The steady clock is not moved by changes of the system time, which could otherwise make the
  // wait look shorter or longer.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitSocket(client_, kWaitRead, c.seconds, c.microseconds, &ready), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ready, 0);
  EXPECT_GE(elapsed, c.atLeast);
}

// The middle case puts 1,100,000 microseconds in the microseconds field alone. A wait that dropped
// the whole second would return after about 100 ms and miss the 900 ms floor.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WaitTimeOut,
    ::testing::Values(TimeOutCase{"FifthOfASecond", 0, 200000, std::chrono::milliseconds(150)},
                      TimeOutCase{"MicrosecondsPastOneSecond", 0, 1100000,
                                  std::chrono::milliseconds(900)},
                      TimeOutCase{"OneSecond", 1, 0, std::chrono::milliseconds(800)}),
    [](const ::testing::TestParamInfo<TimeOutCase>& test) { return test.param.name; });

TEST_F(Wait, IdleConnectionIsWritableOnly) {
  int ready = 0;
  // Zero seconds and zero microseconds make this a poll: it reports the state of the moment.
  EXPECT_EQ(WaitSocket(client_, kBoth, 0, 0, &ready), 1);
  EXPECT_EQ(ready, kWaitWrite);
}

TEST_F(Wait, ArrivedBytesMakeItReadable) {
  SendOneByteToClient();
  int ready = 0;
  EXPECT_EQ(WaitSocket(client_, kWaitRead, 0, 0, &ready), 1);
  EXPECT_EQ(ready, kWaitRead);
  // The return value counts ready interests, not sockets: one socket that is both readable and
  // writable gives 2.
  EXPECT_EQ(WaitSocket(client_, kBoth, 0, 0, &ready), 2);
  EXPECT_EQ(ready, kBoth);
}

TEST_F(Wait, ResetConnectionIsReadyForEveryInterestAsked) {
  ResetConnection(server_);
  // The reset has to reach the client before the polls below, which do not wait for it.
  AwaitClientReadable();
  // Each pair is the interest asked and the count expected.
  const std::pair<int, int32_t> cases[] = {{kWaitRead, 1}, {kWaitWrite, 1}, {kBoth, 2}};
  for (const auto& [interest, count] : cases) {
    SCOPED_TRACE(interest);
    int ready = 0;
    EXPECT_EQ(WaitSocket(client_, interest, 0, 0, &ready), count);
    EXPECT_EQ(ready, interest);
  }
}

// Descriptor numbers limit select on POSIX only; Windows sets hold handles of any value.
#ifndef _WIN32
// Raises the soft descriptor limit for the test's duration and puts it back afterwards.
class DescriptorLimit {
 public:
  // Goes no higher than the hard limit. For 3001 wanted, a soft limit of 1024 and a hard one of
  // 4096 give 3001; a hard limit of 2048 leaves 2048, so ok_ is false and setrlimit is not called.
  explicit DescriptorLimit(rlim_t wanted) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    if (raised.rlim_cur < wanted) raised.rlim_cur = std::min(wanted, raised.rlim_max);
    ok_ = raised.rlim_cur >= wanted && setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would put the saved limit back a second time, at the end of its own life.
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST_F(Wait, WorksOnADescriptorAboveSelectsLimit) {
  constexpr int kHigh = 3000;
  // The limit is one more than the highest number a descriptor may have, so number 3000 needs
  // 3001.
  DescriptorLimit limit(kHigh + 1);
  if (!limit.ok()) GTEST_SKIP() << "cannot raise the descriptor limit above " << kHigh;
  // Gives the lowest free number from kHigh up. Both numbers name the same connection, so closing
  // the old one leaves it open, and client_ then carries the high one for the helpers.
  const int high = fcntl(client_, F_DUPFD_CLOEXEC, kHigh);
  ASSERT_GE(high, kHigh);
  platform::CloseSocket(client_);
  client_ = high;

  int ready = 0;
  EXPECT_EQ(WaitSocket(client_, kWaitRead, 0, 1000, &ready), 0);
  SendOneByteToClient();
  EXPECT_EQ(WaitSocket(client_, kBoth, 0, 0, &ready), 2);
  EXPECT_EQ(ready, kBoth);
  uint8_t byte = 0;
  EXPECT_EQ(platform::ReceiveBytes(client_, &byte, 1), 1);
  EXPECT_EQ(byte, 0x42);
}
#endif

struct BadArguments {
  const char* what;
  // False puts kInvalidSocket in place of the connected client.
  bool validSocket;
  int interest;
  int32_t seconds;
  int32_t microseconds;
  int32_t error;
};

TEST_F(Wait, RefusesBadArguments) {
  const BadArguments cases[] = {
      {"negative seconds", true, kWaitRead, -1, 0, platform::kErrInvalid},
      {"negative microseconds", true, kWaitRead, 0, -1, platform::kErrInvalid},
      {"no interest", true, 0, 0, 0, platform::kErrInvalid},
      {"no socket", false, kWaitRead, 0, 0, platform::kErrNotSocket},
  };
  for (const BadArguments& c : cases) {
    SCOPED_TRACE(c.what);
    int ready = -1;
    const int32_t socket = c.validSocket ? client_ : platform::kInvalidSocket;
    EXPECT_EQ(WaitSocket(socket, c.interest, c.seconds, c.microseconds, &ready), -1);
    EXPECT_EQ(LastError(), c.error);
  }
}

}  // namespace
}  // namespace netsession::loopback
