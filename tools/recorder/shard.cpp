#include "shard.h"

#include <charconv>

namespace netsession::recorder {
namespace {

constexpr uint32_t kMaxShards = 65536;

// FNV-1a over the shard number and the name, then a 64-bit finaliser so that nearby inputs
// spread; fixed here so that recorders of any build agree.
uint64_t Score(uint32_t shard, std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  };
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(shard >> (8 * i)));
  for (const char c : name) mix(static_cast<uint8_t>(c));
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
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
    if (shard == 0 || score > bestScore) {
      best = shard;
      bestScore = score;
    }
  }
  return best;
}

bool Shard::Owns(std::string_view deviceName) const {
  return count <= 1 || ShardOf(deviceName, count) == index;
}

std::optional<Shard> ParseShard(const std::string& text, std::string* error) {
  const size_t slash = text.find('/');
  const auto index = Number(std::string_view(text).substr(0, slash));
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
