#include "shard.h"

#include <gtest/gtest.h>

#include <map>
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

// A fleet's members by name: the split is even, and a member going or coming moves only the
// devices that were or become its own.
TEST(ShardTest, MembersSplitDevicesEvenlyAndAChangeMovesOnlyTheChangedMembersDevices) {
  const std::vector<std::string> three{"rec-a", "rec-b", "rec-c"};
  const std::vector<std::string> two{"rec-a", "rec-c"};
  std::map<std::string, int> perMember;
  int moved = 0;
  for (const auto& name : Names(3000)) {
    const std::string before = MemberOf(name, three);
    const std::string after = MemberOf(name, two);
    ++perMember[before];
    if (before == "rec-b") {
      ++moved;
    } else {
      EXPECT_EQ(after, before) << name;
    }
    // The order the members are listed in does not matter.
    EXPECT_EQ(MemberOf(name, {"rec-c", "rec-b", "rec-a"}), before);
  }
  EXPECT_EQ(perMember.size(), 3u);
  for (const auto& [member, count] : perMember) EXPECT_NEAR(count, 1000, 150) << member;
  EXPECT_EQ(moved, perMember["rec-b"]);
  EXPECT_EQ(MemberOf("cam", {}), "");
}

}  // namespace
}  // namespace netsession::recorder
