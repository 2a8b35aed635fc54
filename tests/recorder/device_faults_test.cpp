// Devices that misbehave while recorded: connections that end inside a frame group, devices
// that go silent. Each fault must cost only what the device itself did not send.
#include <gtest/gtest.h>

#include "recorder_fixture.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

class DeviceFaultsTest : public RecorderTest {};

// Every connection ends inside group 1, so each new connection's first group has the id the
// last one ended with: it must still start a segment, and no frame of any connection is lost.
TEST_F(DeviceFaultsTest, EveryConnectionsFirstGroupIsWrittenAfterAReconnect) {
  struct Case {
    const char* name;
    void (*fault)(devsim::Faults&);
  };
  const Case cases[] = {
      {"close", [](devsim::Faults& f) { f.closeAfter = 40; }},
      {"reset", [](devsim::Faults& f) { f.resetAfter = 30; }},
  };
  std::vector<DeviceConfig> devices;
  for (const auto& c : cases) {
    devsim::Options options = StreamingOptions();
    options.streams.framesPerGroup = 1000;
    c.fault(options.faults);
    devices.push_back(Device(c.name, AddSimulator(options).Port()));
  }
  auto& recorder = StartRecorder(Config(devices));
  ASSERT_TRUE(recorder.WaitFor(
      [](const RecorderStatus& status) {
        for (const auto& device : status.devices) {
          if (device.reconnects < 3) return false;
        }
        return true;
      },
      20000));
  recorder.Stop();
  for (const auto& device : recorder.Status().devices) {
    SCOPED_TRACE(device.name);
    EXPECT_EQ(device.framesSkipped, 0u);
    EXPECT_EQ(device.framesWritten, device.framesReceived);
    const auto segments = ReadSegments(device.name);
    EXPECT_GE(segments.size(), 4u);
    EXPECT_EQ(CheckSegments(segments, false), device.framesWritten);
  }
}

// A device that stops sending but keeps its connection open is disconnected after its idle
// time-out, with that reason, its segment closed, and reconnected; each time is counted.
TEST_F(DeviceFaultsTest, ASilentDeviceIsDisconnectedAfterItsIdleTimeOut) {
  devsim::Options options = StreamingOptions();
  options.faults.stallAfter = 30;
  DeviceConfig device = Device("silent", AddSimulator(options).Port());
  device.idleTimeoutSeconds = 1.5;
  auto& recorder = StartRecorder(Config({device}));
  ASSERT_TRUE(recorder.WaitFor(
      [](const RecorderStatus& status) { return status.devices[0].reconnects >= 2; }, 20000));
  recorder.Stop();
  const DeviceStatus status = recorder.Status().devices[0];
  EXPECT_GE(status.idleDisconnects, 2u);
  EXPECT_EQ(status.lastFailure, "no video for 1.5 s");
  // Each connection's frames are in a segment of their own, closed at the disconnection.
  EXPECT_EQ(CheckSegments(ReadSegments("silent"), false), status.framesWritten);
  EXPECT_GE(ReadSegments("silent").size(), 2u);
  bool logged = false;
  for (const auto& line : recorder.Log()) {
    logged = logged || line == "device silent: offline: no video for 1.5 s";
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(recorder.Log());
}

}  // namespace
}  // namespace netsession::recorder::test
