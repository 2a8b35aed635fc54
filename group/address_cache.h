// The addresses the group's lookups found, kept for a while: a system lookup gives no record
// lifetimes, so every answer is kept for a minute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace netsession::group {

inline constexpr uint64_t kAddressLifetimeMs = 60000;

class AddressCache {
 public:
  // The name's address while its answer is younger than kAddressLifetimeMs.
  std::optional<uint32_t> Find(const std::string& name, uint64_t nowMs) const;
  // Keeps an answer, and forgets those that have expired. Without memory it keeps nothing,
  // which costs only another lookup.
  void Remember(const std::string& name, uint32_t addressNetworkOrder, uint64_t nowMs);

 private:
  struct Entry {
    uint32_t address;
    uint64_t expiresMs;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace netsession::group
