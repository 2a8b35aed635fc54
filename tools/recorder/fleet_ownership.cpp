/*
 * Compares what etcd holds with what is recorded here and returns four lists, acting on none of
 * them. The configured devices give the claims, starts and releases, the owners give the releases
 * of devices gone from the list, and recording_ gives the stops. Only recording_ changes between
 * calls, so the caller must report what it carried out through Started and Stopped.
 */
#include "fleet_ownership.h"

#include "shard.h"

namespace netsession::recorder {

FleetOwnership::FleetOwnership(std::string member, int64_t handOffMicros)
    : member_(std::move(member)), handOffMicros_(handOffMicros) {}

OwnershipPlan FleetOwnership::Plan(const FleetView& view, const std::vector<std::string>& devices,
                                   int64_t lease, int64_t nowMicros) {
  std::vector<std::string> members;
  for (const auto& [name, since] : view.members) members.push_back(name);
  const std::set<std::string> configured(devices.begin(), devices.end());
  OwnershipPlan plan;
  for (const auto& device : devices) {
    const auto owner = view.owners.find(device);
    const bool hashedHere = lease != 0 && MemberOf(device, members) == member_;
    if (owner == view.owners.end()) {
      if (hashedHere) plan.claim.push_back(device);
    } else if (lease != 0 && owner->second.lease == lease) {
      if (!hashedHere) {
        plan.release.push_back(device);
      } else if (!recording_.count(device)) {
        plan.start.push_back(device);
      }
    }
  }
  for (const auto& [device, owner] : view.owners) {
    if (lease != 0 && owner.lease == lease && !configured.count(device)) {
      plan.release.push_back(device);
    }
  }
  for (auto& [device, otherSince] : recording_) {
    const auto owner = view.owners.find(device);
    // The overlap starts again once the key is absent or back under this lease. With an overlap of
    // 5 s, another owner first seen at 100 s stops the device at the first plan from 105 s on.
    const bool other = owner != view.owners.end() && owner->second.lease != lease;
    if (!other) {
      otherSince.reset();
    } else if (!otherSince) {
      otherSince = nowMicros;
    }
    if (!configured.count(device) || (other && nowMicros - *otherSince >= handOffMicros_)) {
      plan.stop.push_back(device);
    }
  }
  return plan;
}

}  // namespace netsession::recorder
