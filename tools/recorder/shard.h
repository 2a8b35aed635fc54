// Fleets: N recorders share one device list, each recording the devices whose name hashes to
// its own shard K (0 to N-1) by rendezvous hashing. A device goes to the shard with the
// highest score of hash(shard, name); scores do not depend on N, so going from N shards to
// N-1 (dropping the highest K, as a scaled-down StatefulSet does) moves only that shard's
// devices, and every recorder decides alone, from the same list, with no coordination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netsession::recorder {

struct Shard {
  uint32_t index = 0;  // K
  uint32_t count = 1;  // N

  bool Owns(std::string_view deviceName) const;
};

// "K/N" with 0 <= K < N.
std::optional<Shard> ParseShard(const std::string& text, std::string* error);

// The shard of N that records `deviceName`.
uint32_t ShardOf(std::string_view deviceName, uint32_t count);

// The member of a fleet that records `deviceName`, by the same hashing over the members'
// names: a member coming or going moves only the devices that go to it or came from it.
// Empty when there are no members.
std::string MemberOf(std::string_view deviceName, const std::vector<std::string>& members);

}  // namespace netsession::recorder
