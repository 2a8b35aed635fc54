// Three recorders over one configuration, each with its own shard: every device is recorded
// by exactly one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "recorder_fixture.h"

namespace netsession::recorder::test {
namespace {

class ShardSplitTest : public RecorderTest {};

TEST_F(ShardSplitTest, ThreeShardsRecordEveryDeviceOnce) {
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < 24; ++i) devices.push_back(Device("cam-" + std::to_string(i), port));
  std::vector<std::unique_ptr<ScratchFolder>> folders;
  std::vector<std::unique_ptr<RecorderRunner>> shards;
  for (uint32_t k = 0; k < 3; ++k) {
    folders.push_back(std::make_unique<ScratchFolder>());
    RecorderConfig config = Config(devices);
    config.outputDir = folders.back()->path();
    shards.push_back(std::make_unique<RecorderRunner>(config, Shard{k, 3}));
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
    // Only its own devices have folders.
    size_t folderCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folders[k]->path())) {
      folderCount += entry.is_directory();
    }
    EXPECT_EQ(folderCount, status.devices.size());
  }
  EXPECT_EQ(recorded.size(), devices.size());
  shards.clear();
}

}  // namespace
}  // namespace netsession::recorder::test
