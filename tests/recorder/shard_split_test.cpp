// Three recorders over one configuration and one output folder, each with its own shard:
// every device is recorded by exactly one of them, and each recovers only its own folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "recorder_fixture.h"

namespace netsession::recorder::test {
namespace {

class ShardSplitTest : public RecorderTest {};

TEST_F(ShardSplitTest, ThreeShardsRecordEveryDeviceOnceAndRecoverOnlyTheirOwn) {
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < 24; ++i) devices.push_back(Device("cam-" + std::to_string(i), port));
  // A segment left by a killed recorder of the shard that owns cam-0 (too short to recover).
  std::filesystem::create_directories(folder_ / "cam-0");
  std::ofstream(folder_ / "cam-0/20261224T000000.000000Z.nsrec.partial") << "NS";
  const uint32_t ownerOfCam0 = ShardOf("cam-0", 3);

  std::vector<std::unique_ptr<RecorderRunner>> shards;
  for (uint32_t k = 0; k < 3; ++k) {
    shards.push_back(std::make_unique<RecorderRunner>(Config(devices), Shard{k, 3}));
  }
  std::set<std::string> recorded;
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(shards[k]->WaitFor([](const RecorderStatus& status) {
      for (const auto& device : status.devices) {
        if (device.segmentsClosed == 0) return false;
      }
      return true;
    }));
    const RecorderStatus status = shards[k]->Status();
    EXPECT_EQ(status.shardIndex, k);
    EXPECT_GT(status.devices.size(), 2u);  // an even split gives about eight
    for (const auto& device : status.devices) {
      EXPECT_TRUE(recorded.insert(device.name).second) << device.name << " in two shards";
      EXPECT_EQ(ShardOf(device.name, 3), k);
    }
    size_t recoveries = 0;
    for (const auto& line : shards[k]->Log())
      recoveries += line.find("cam-0/2026") != std::string::npos;
    EXPECT_EQ(recoveries, k == ownerOfCam0 ? 1u : 0u) << ::testing::PrintToString(shards[k]->Log());
  }
  EXPECT_EQ(recorded.size(), devices.size());
  shards.clear();
  for (const auto& device : devices) EXPECT_FALSE(ReadSegments(device.name).empty()) << device.name;
}

}  // namespace
}  // namespace netsession::recorder::test
