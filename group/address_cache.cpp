/*
 * Keeps each name's address with the time it expires; Find only reads and skips expired entries,
 * which leave the map in Remember.
 */
#include "group/address_cache.h"

#include <new>

namespace netsession::group {

std::optional<uint32_t> AddressCache::Find(const std::string& name, uint64_t nowMs) const {
  const auto found = entries_.find(name);
  if (found == entries_.end() || found->second.expiresMs <= nowMs) return std::nullopt;
  return found->second.address;
}

void AddressCache::Remember(const std::string& name, uint32_t addressNetworkOrder, uint64_t nowMs) {
  std::erase_if(entries_, [nowMs](const auto& entry) { return entry.second.expiresMs <= nowMs; });
  try {
    // An answer kept at 1000 expires at 61000: Find still returns it at 60999, not at 61000.
    entries_.insert_or_assign(name, Entry{addressNetworkOrder, nowMs + kAddressLifetimeMs});
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace netsession::group
