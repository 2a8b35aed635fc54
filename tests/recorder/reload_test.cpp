// Reloading the configuration: added devices start, removed ones log out, changed ones
// restart, unchanged ones keep their connection and their open segment; with one loop thread
// and with several, whose devices the reload reaches on their own threads.
#include <gtest/gtest.h>

#include "recorder_fixture.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

class ReloadTest : public RecorderTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReloadTest, StartsAddedStopsRemovedRestartsChangedAndKeepsTheRest) {
  auto& simulator = AddSimulator(StreamingOptions());
  const uint16_t port = simulator.Port();
  DeviceConfig kept = Device("kept", port);
  kept.segments.maxSeconds = 30;  // one segment open across the reload
  kept.segments.hardCapSeconds = 60;
  RecorderConfig before = Config({kept, Device("changed", port), Device("removed", port)});
  before.threads = GetParam();
  auto& recorder = StartRecorder(before);
  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
    for (const auto& device : status.devices) {
      if (device.segment.empty()) return false;
    }
    return status.devices.size() == 3;
  }));
  const std::string keptSegment = Find(recorder.Status(), "kept")->segment;
  const uint64_t acceptedBefore = simulator.stats().connectionsAccepted;

  RecorderConfig after = before;
  after.devices = {kept, Device("changed", port), Device("added", port)};
  after.devices[1].segments.maxBytes = 1 << 20;
  after.devices[1].segments.hardCapBytes = 2 << 20;
  recorder.Do([&](Recorder& r) { r.Reload(after); });

  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
    const auto* added = Find(status, "added");
    const auto* changed = Find(status, "changed");
    return added && added->online && changed && changed->online && !Find(status, "removed");
  }));
  EXPECT_EQ(simulator.stats().connectionsAccepted, acceptedBefore + 2);    // changed and added
  EXPECT_TRUE(WaitUntil([&] { return simulator.stats().logouts >= 2; }));  // changed, removed
  const RecorderStatus reloaded = recorder.Status();
  const auto* keptNow = Find(reloaded, "kept");
  EXPECT_TRUE(keptNow->online);
  EXPECT_EQ(keptNow->segment, keptSegment);
  EXPECT_EQ(keptNow->reconnects, 0u);
  bool logged = false;
  for (const auto& line : recorder.Log()) {
    logged = logged || line == "reload: 3 devices, 1 added, 1 restarted, 1 removed";
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(recorder.Log());
  recorder.Stop();

  // The kept device's one segment runs on through the reload without a gap.
  const auto keptSegments = ReadSegments("kept");
  ASSERT_EQ(keptSegments.size(), 1u);
  EXPECT_EQ(keptSegments[0].entry.file, keptSegment);
  CheckSegments(keptSegments, true);
  // The removed device's segment was closed when it went.
  EXPECT_FALSE(ReadSegments("removed").empty());
  CheckSegments(ReadSegments("removed"), true);
}

INSTANTIATE_TEST_SUITE_P(Loops, ReloadTest, ::testing::Values(1u, 3u));

}  // namespace
}  // namespace netsession::recorder::test
