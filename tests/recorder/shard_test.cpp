#include "shard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netsession::recorder {
namespace {

std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("camera-" + std::to_string(i));
  return names;
}

TEST(ShardTest, ParsesKOfNAndRefusesTheRest) {
  std::string error;
  const auto shard = ParseShard("2/3", &error);
  ASSERT_TRUE(shard);
  EXPECT_EQ(shard->index, 2u);
  EXPECT_EQ(shard->count, 3u);
  for (const char* bad : {"3/3", "0/0", "1", "/3", "1/", "a/3", "1/3x", "-1/3", ""}) {
    error.clear();
    EXPECT_FALSE(ParseShard(bad, &error)) << bad;
    EXPECT_NE(error.find("K/N"), std::string::npos) << bad;
  }
}

TEST(ShardTest, EveryDeviceHasExactlyOneShardAndTheShardsAreEven) {
  const auto names = Names(3000);
  std::vector<int> perShard(3);
  for (const auto& name : names) {
    int owners = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      if (Shard{k, 3}.Owns(name)) {
        ++owners;
        ++perShard[k];
      }
    }
    EXPECT_EQ(owners, 1) << name;
  }
  for (const int count : perShard) EXPECT_NEAR(count, 1000, 150);
}

// A lost shard's devices move to the others; nothing else moves.
TEST(ShardTest, DroppingTheLastShardMovesOnlyItsDevices) {
  int moved = 0;
  for (const auto& name : Names(3000)) {
    const uint32_t before = ShardOf(name, 3);
    const uint32_t after = ShardOf(name, 2);
    if (before != 2) {
      EXPECT_EQ(after, before) << name;
    } else {
      ++moved;
    }
  }
  EXPECT_GT(moved, 0);
}

TEST(ShardTest, OneShardOwnsEverything) {
  for (const auto& name : Names(50)) EXPECT_TRUE(Shard{}.Owns(name));
}

}  // namespace
}  // namespace netsession::recorder
