// A host process that leaves SIGPIPE at its default action, whose device resets the
// connection again and again while the host sends: the process must survive, since a send to
// a reset connection has to come back as an error rather than as a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host_session.h"
#include "tests/support/loopback_device.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace reliability {
namespace {

constexpr int kResets = 5;
constexpr int kExitTooFewResets = 2;

// Runs in the child process of the death test; exits 0 when it saw kResets resets.
[[noreturn]] void SendThroughResets() {
  std::signal(SIGPIPE, SIG_DFL);
  devsim::Options options = DeviceOptions();
  options.faults.resetAfter = 4;
  auto device = std::make_unique<RunningDevice>(options);
  auto host = std::make_unique<HostSession>(device->Port());
  NetSession* s = host->get();
  const std::vector<uint8_t> payload(netsession::format::kMaxCtrlPayload, 0x55);
  int resets = 0;
  const auto giveUp = Clock::now() + milliseconds(10000);
  while (resets < kResets && Clock::now() < giveUp) {
    s->SendCtrl(s, netsession::wire::FourCC("DATA"), payload.data(),
                static_cast<uint32_t>(payload.size()));
    s->SendAudio(s, payload.data(), netsession::format::kMaxAudioPayload);
    resets += Kind(host->Step()) == EVENT_DISCONNECTED ? 1 : 0;
  }
  host.reset();
  device.reset();
  std::_Exit(resets >= kResets ? 0 : kExitTooFewResets);
}

TEST(SigpipeTest, ResetsWhileSendingDoNotKillAHostWithTheDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SendThroughResets(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace reliability
