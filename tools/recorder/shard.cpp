/*
 * Gives a device one owner by rendezvous hashing: each candidate, a shard number or a member name,
 * is scored together with the device name and the highest score wins. ParseShard turns the
 * option's text into the pair that Owns later tests against ShardOf's answer, while MemberOf runs
 * the same contest over names. Nothing is stored between calls, so recorders agree only while they
 * hash the same bytes; changing the hash moves devices between them.
 */
#include "shard.h"

#include <charconv>

namespace netsession::recorder {
namespace {

constexpr uint32_t kMaxShards = 65536;

// FNV-1a over the bytes, then a 64-bit finaliser so that nearby inputs spread; fixed here so
// that recorders of any build agree.
class Hash {
 public:
  void Mix(uint8_t byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ull;
  }
  void Mix(std::string_view bytes) {
    for (const char c : bytes) Mix(static_cast<uint8_t>(c));
  }
  uint64_t Final() const {
    uint64_t hash = hash_;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
  }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// The shard number's four bytes, then the name.
uint64_t Score(uint32_t shard, std::string_view name) {
  Hash hash;
  // Shifting fixes the byte order, low byte first, on any machine: shard 258 is mixed as 2, 1, 0,
  // 0.
  for (int i = 0; i < 4; ++i) hash.Mix(static_cast<uint8_t>(shard >> (8 * i)));
  hash.Mix(name);
  return hash.Final();
}

// The member's name and a zero byte, so that "ab"+"c" and "a"+"bc" differ, then the device's.
uint64_t Score(std::string_view member, std::string_view device) {
  Hash hash;
  hash.Mix(member);
  hash.Mix(uint8_t{0});
  hash.Mix(device);
  return hash.Final();
}

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits that fit 32 bits: "3x" stops early and 4294967296 overflows,
  // and both give nothing.
  if (text.empty() || status != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

uint32_t ShardOf(std::string_view deviceName, uint32_t count) {
  uint32_t best = 0;
  uint64_t bestScore = 0;
  for (uint32_t shard = 0; shard < count; ++shard) {
    const uint64_t score = Score(shard, deviceName);
    // Shard 0 is taken whatever its score, and a tie keeps the lower number; a count of 0 gives 0.
    if (shard == 0 || score > bestScore) {
      best = shard;
      bestScore = score;
    }
  }
  return best;
}

std::string MemberOf(std::string_view deviceName, const std::vector<std::string>& members) {
  const std::string* best = nullptr;
  uint64_t bestScore = 0;
  for (const auto& member : members) {
    const uint64_t score = Score(member, deviceName);
    // A tie goes to the smaller name, so the answer does not depend on the order of the list.
    if (!best || score > bestScore || (score == bestScore && member < *best)) {
      best = &member;
      bestScore = score;
    }
  }
  return best ? *best : std::string();
}

bool Shard::Owns(std::string_view deviceName) const {
  return count <= 1 || ShardOf(deviceName, count) == index;
}

std::optional<Shard> ParseShard(const std::string& text, std::string* error) {
  const size_t slash = text.find('/');
  const auto index = Number(std::string_view(text).substr(0, slash));
  // Without a slash the count stays empty, which is refused below; "1/2/3" fails too, as "2/3" is
  // no number.
  const auto count =
      slash == std::string::npos ? std::nullopt : Number(std::string_view(text).substr(slash + 1));
  if (!index || !count || *count == 0 || *count > kMaxShards || *index >= *count) {
    *error =
        "--shard must be K/N with 0 <= K < N <= " + std::to_string(kMaxShards) + ", such as 0/3";
    return std::nullopt;
  }
  return Shard{*index, *count};
}

}  // namespace netsession::recorder
