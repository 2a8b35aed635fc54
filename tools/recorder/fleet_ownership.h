// Which devices this member claims, releases, starts and stops recording, decided from what
// etcd holds. A device goes to the live member its name hashes to; it is recorded by the
// member whose lease holds its key, claimed only while absent. A member keeps recording a
// device it has released until another member has held it for the hand-off overlap, so
// that a device moving between two live members is never recorded by none, and by two for
// at most the overlap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace netsession::recorder {

struct FleetOwner {
  std::string member;
  int64_t lease = 0;
  int64_t sinceMicros = 0;
};

// The members and the devices' owners, as read at one revision.
struct FleetView {
  std::map<std::string, int64_t> members;    // name, and when it joined
  std::map<std::string, FleetOwner> owners;  // by device
};

struct OwnershipPlan {
  std::vector<std::string> claim;    // absent, and hashing to this member
  std::vector<std::string> release;  // held by this member but hashing to another
  std::vector<std::string> start;    // held by this member and not yet recorded here
  std::vector<std::string> stop;     // held by another for the overlap, or gone from the list
};

class FleetOwnership {
 public:
  FleetOwnership(std::string member, int64_t handOffMicros);

  // `lease` is this member's (0 while it has none, when it claims nothing); `devices` the
  // configured names; `nowMicros` a steady clock.
  OwnershipPlan Plan(const FleetView& view, const std::vector<std::string>& devices, int64_t lease,
                     int64_t nowMicros);
  void Started(const std::string& device) { recording_.emplace(device, std::nullopt); }
  void Stopped(const std::string& device) { recording_.erase(device); }
  bool Recording(const std::string& device) const { return recording_.count(device) > 0; }
  size_t RecordingCount() const { return recording_.size(); }

 private:
  std::string member_;
  int64_t handOffMicros_;
  // The devices recorded here, and since when another member holds each.
  std::map<std::string, std::optional<int64_t>> recording_;
};

}  // namespace netsession::recorder
