// A session against each fault the simulator can inject: it must report the fault with the
// right event, log in again within a stated bound, hand over every payload intact, and leave
// no descriptor behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "descriptors.h"
#include "host_session.h"
#include "tests/support/loopback_device.h"

namespace reliability {
namespace {

// Loopback reconnects at once; this is the bound for a new login after a lost connection.
constexpr milliseconds kReloginBound{1000};
constexpr uint32_t kMessagesBeforeFault = 8;
constexpr int kRounds = 3;

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& test) {
  return test.param.name;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptorsBefore_ = OpenDescriptorCount(); }

  void TearDown() override {
    host_.reset();
    device_.reset();
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_) << "a descriptor leaked";
  }

  void Start(const devsim::Options& options) {
    device_ = std::make_unique<RunningDevice>(options);
    ASSERT_TRUE(device_->started());
    host_ = std::make_unique<HostSession>(device_->Port());
    ASSERT_NE(host_->get(), nullptr);
  }

  void ExpectLogin(milliseconds limit) {
    EXPECT_TRUE(host_->RunUntilEvent(EVENT_LOGIN_OK, limit)) << "no login within the bound";
  }

  std::unique_ptr<RunningDevice> device_;
  std::unique_ptr<HostSession> host_;

 private:
  int descriptorsBefore_ = 0;
};

struct LostConnectionCase {
  const char* name;
  std::function<void(devsim::Faults&)> inject;
  uint32_t event;
};

class LostConnectionTest : public FaultTest,
                           public ::testing::WithParamInterface<LostConnectionCase> {};

// Each connection ends after a few messages; every end is reported once, by the expected
// event, and followed by a new login.
TEST_P(LostConnectionTest, ReportsTheLossAndLogsInAgain) {
  devsim::Options options = DeviceOptions();
  GetParam().inject(options.faults);
  Start(options);
  ExpectLogin(kReloginBound);
  for (int round = 0; round < kRounds; ++round) {
    uint32_t ending = EVENT_NONE;
    ASSERT_TRUE(host_->RunUntil(
        [&](uint32_t event) {
          if (EndsConnection(event)) ending = event;
          return ending != EVENT_NONE;
        },
        milliseconds(3000)))
        << "the fault went unnoticed in round " << round;
    EXPECT_EQ(Kind(ending), GetParam().event);
    ExpectLogin(kReloginBound);
  }
  EXPECT_EQ(host_->damagedPayloads(), 0);
  EXPECT_EQ(host_->frameGaps(), 0);
  EXPECT_GE(device_->Stats().loginsOk, uint64_t{kRounds + 1});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LostConnectionTest,
    ::testing::Values(
        LostConnectionCase{"OrderlyClose",
                           [](devsim::Faults& f) { f.closeAfter = kMessagesBeforeFault; },
                           EVENT_DISCONNECTED},
        LostConnectionCase{"Reset", [](devsim::Faults& f) { f.resetAfter = kMessagesBeforeFault; },
                           EVENT_DISCONNECTED},
        LostConnectionCase{"OversizedAnnouncement",
                           [](devsim::Faults& f) { f.oversizedAfter = kMessagesBeforeFault; },
                           EVENT_DISCONNECTED}),
    CaseName<LostConnectionCase>);

struct OddStreamCase {
  const char* name;
  std::function<void(devsim::Faults&)> inject;
};

class OddStreamTest : public FaultTest, public ::testing::WithParamInterface<OddStreamCase> {};

// Streams that are odd but valid end no connection and lose no frame.
TEST_P(OddStreamTest, EveryFrameArrivesIntactOnOneConnection) {
  constexpr int kFrames = 40;
  devsim::Options options = DeviceOptions();
  GetParam().inject(options.faults);
  Start(options);
  ExpectLogin(kReloginBound);
  int ended = 0;
  EXPECT_TRUE(host_->RunUntil(
      [&](uint32_t event) {
        ended += EndsConnection(event) ? 1 : 0;
        return host_->Count(EVENT_VIDEO) >= kFrames;
      },
      milliseconds(5000)));
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(host_->damagedPayloads(), 0);
  EXPECT_EQ(host_->frameGaps(), 0);
  EXPECT_GT(host_->Count(EVENT_AUDIO), 0);
  EXPECT_EQ(device_->Stats().connectionsAccepted, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OddStreamTest,
    ::testing::Values(OddStreamCase{"ByteByByte", [](devsim::Faults& f) { f.byteByByte = true; }},
                      OddStreamCase{"UnknownKinds",
                                    [](devsim::Faults& f) { f.unknownKindEvery = 2; }}),
    CaseName<OddStreamCase>);

// A stalled device looks like a silent one: the library reports nothing and its keep-alives
// keep going into the socket's buffer. A host that closes on silence gets a new login.
TEST_F(FaultTest, StalledDeviceIsLeftToTheHostsIdleTimeout) {
  devsim::Options options = DeviceOptions();
  options.faults.stallAfter = kMessagesBeforeFault;
  Start(options);
  ExpectLogin(kReloginBound);
  int ended = 0;
  host_->RunUntil(
      [&](uint32_t event) {
        ended += EndsConnection(event) ? 1 : 0;
        return false;
      },
      milliseconds(1500));
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(host_->get()->state, STATE_ONLINE);
  host_->get()->Close(host_->get());
  EXPECT_EQ(Kind(host_->Step()), EVENT_DISCONNECTED);
  ExpectLogin(kReloginBound);
  EXPECT_EQ(host_->damagedPayloads(), 0);
}

// No answer to the login: EVENT_TIMEOUT 3 to 4 seconds after the request, then at once a
// new connection.
TEST_F(FaultTest, UnansweredLoginTimesOutAndConnectsAgain) {
  devsim::Options options = DeviceOptions();
  options.faults.neverAnswerLogin = true;
  Start(options);
  const auto start = Clock::now();
  ASSERT_TRUE(host_->RunUntilEvent(EVENT_TIMEOUT, milliseconds(5100)));
  EXPECT_GE(Clock::now() - start, milliseconds(3000));
  EXPECT_TRUE(host_->RunUntil([&](uint32_t) { return device_->Stats().connectionsAccepted >= 2; },
                              kReloginBound))
      << "no new connection after the time-out";
  EXPECT_EQ(host_->Count(EVENT_LOGIN_OK), 0);
  EXPECT_EQ(host_->Count(EVENT_DISCONNECTED), 0);
}

struct RefusalCase {
  const char* name;
  devsim::RefuseMode mode;
};

class RefusalTest : public FaultTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused connections fail one by one without a login; once a device listens on the port
// again, the next attempt logs in.
TEST_P(RefusalTest, FailsUntilTheDeviceAcceptsThenLogsIn) {
  constexpr int kFailures = 3;
  devsim::Options options = DeviceOptions();
  options.faults.refuseConnections = GetParam().mode;
  Start(options);
  int failures = 0;
  EXPECT_TRUE(host_->RunUntil(
      [&](uint32_t event) {
        failures += EndsConnection(event) ? 1 : 0;
        return failures >= kFailures;
      },
      milliseconds(3000)));
  EXPECT_EQ(host_->Count(EVENT_LOGIN_OK), 0);
  EXPECT_EQ(host_->Count(EVENT_TIMEOUT), 0) << "a refusal must be seen at once";

  devsim::Options accepting = DeviceOptions();
  accepting.port = device_->Port();
  device_.reset();  // frees the port
  device_ = std::make_unique<RunningDevice>(accepting);
  ASSERT_TRUE(device_->started());
  ExpectLogin(kReloginBound);
  EXPECT_EQ(host_->damagedPayloads(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusalTest,
    ::testing::Values(RefusalCase{"NoListener", devsim::RefuseMode::kNoListener},
                      RefusalCase{"AcceptAndClose", devsim::RefuseMode::kAcceptAndClose}),
    CaseName<RefusalCase>);

}  // namespace
}  // namespace reliability
