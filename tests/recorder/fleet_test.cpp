// Fifty devices in one recorder: most stream, some refuse the login, some never accept, never
// answer or cannot be reached, some break their connections or send what no host knows.
#include <gtest/gtest.h>

#include "recorder_fixture.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

constexpr int kGood = 39;

class FleetTest : public RecorderTest {};

TEST_F(FleetTest, RecordsFiftyDevicesWholeAndReportsTheOnesThatFail) {
  const uint16_t good = AddSimulator(StreamingOptions()).Port();
  devsim::Options closing = StreamingOptions();
  closing.faults.closeAfter = 60;
  const uint16_t closingPort = AddSimulator(closing).Port();
  devsim::Options odd = StreamingOptions();
  odd.faults.unknownKindEvery = 5;
  const uint16_t oddPort = AddSimulator(odd).Port();
  devsim::Options silent = StreamingOptions();
  silent.faults.neverAnswerLogin = true;
  const uint16_t silentPort = AddSimulator(silent).Port();
  devsim::Options absent = StreamingOptions();
  absent.faults.refuseConnections = devsim::RefuseMode::kNoListener;
  const uint16_t absentPort = AddSimulator(absent).Port();
  devsim::Options hung = StreamingOptions();
  hung.faults.refuseConnections = devsim::RefuseMode::kNeverAccept;
  const uint16_t hungPort = AddSimulator(hung).Port();

  std::vector<DeviceConfig> devices;
  for (int i = 0; i < kGood; ++i) devices.push_back(Device("good-" + std::to_string(i), good));
  for (int i = 0; i < 3; ++i)
    devices.push_back(Device("closing-" + std::to_string(i), closingPort));
  for (int i = 0; i < 2; ++i) devices.push_back(Device("odd-" + std::to_string(i), oddPort));
  for (int i = 0; i < 3; ++i)
    devices.push_back(Device("denied-" + std::to_string(i), good, "wrong"));
  devices.push_back(Device("silent", silentPort));
  devices.push_back(Device("absent", absentPort));
  devices.push_back(Device("hung", hungPort));
  ASSERT_EQ(devices.size(), 50u);
  auto& recorder = StartRecorder(Config(devices));

  ASSERT_TRUE(recorder.WaitFor(
      [](const RecorderStatus& status) {
        int recording = 0;
        for (const auto& device : status.devices) recording += device.segmentsClosed >= 2;
        return recording >= kGood + 5;
      },
      10000))
      << ::testing::PrintToString(recorder.Log());
  ASSERT_TRUE(recorder.WaitFor(
      [](const RecorderStatus& status) {
        return Find(status, "closing-0")->reconnects >= 1 &&
               !Find(status, "silent")->lastFailure.empty() &&
               !Find(status, "hung")->lastFailure.empty();
      },
      10000));
  const RecorderStatus running = recorder.Status();
  EXPECT_LT(recorder.Stop(), 2.0) << "closing every segment and logging out took too long";
  const RecorderStatus stopped = recorder.Status();
  ASSERT_EQ(stopped.devices.size(), devices.size());

  for (const auto& device : running.devices) {
    const bool streams = device.name.rfind("good", 0) == 0 || device.name.rfind("odd", 0) == 0;
    if (streams) {
      EXPECT_TRUE(device.online) << device.name;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const auto* denied = Find(running, "denied-" + std::to_string(i));
    EXPECT_FALSE(denied->online);
    EXPECT_EQ(denied->lastFailure, "login refused: AUTH");
    EXPECT_EQ(denied->framesReceived, 0u);
  }
  EXPECT_EQ(Find(running, "silent")->lastFailure, "login answer timed out")
      << Find(running, "silent")->lastFailure;
  EXPECT_EQ(Find(running, "absent")->lastFailure, "connect failed: connection refused (10061)")
      << Find(running, "absent")->lastFailure;
  EXPECT_FALSE(Find(running, "absent")->online);
  // A connect that never completes ends in a time-out and never holds up the others.
  EXPECT_EQ(Find(running, "hung")->lastFailure, "connect timed out")
      << Find(running, "hung")->lastFailure;

  for (const auto& device : stopped.devices) {
    SCOPED_TRACE(device.name);
    const bool oneConnection = device.name.rfind("closing", 0) != 0;
    const uint64_t frames = CheckSegments(ReadSegments(device.name), oneConnection);
    EXPECT_EQ(device.framesDroppedQueue, 0u);
    EXPECT_EQ(device.framesDroppedDisk, 0u);
    EXPECT_EQ(device.framesWritten, frames);
    EXPECT_EQ(device.framesReceived, device.framesWritten + device.framesSkipped);
    if (oneConnection) {
      EXPECT_EQ(device.framesSkipped, 0u);
    }
    EXPECT_TRUE(device.segment.empty());
  }
  // Every session ended its connection, with a logout. A logout can still be lost on the
  // way: the library closes a socket with stream data it has not read, and the reset that
  // sends may overtake the logout at a slow device, as under the sanitizers.
  EXPECT_TRUE(WaitUntil([&] { return simulators_[0]->stats().openConnections == 0; }));
  EXPECT_GT(simulators_[0]->stats().logouts, static_cast<uint64_t>(kGood / 2));
}

}  // namespace
}  // namespace netsession::recorder::test
