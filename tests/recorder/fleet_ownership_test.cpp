// The ownership decisions alone, from hand-made views of what etcd holds.
#include "fleet_ownership.h"

#include <gtest/gtest.h>

#include "shard.h"

namespace netsession::recorder {
namespace {

constexpr int64_t kHandOff = 800000;
constexpr int64_t kMyLease = 7;
constexpr int64_t kOtherLease = 9;

// Device names split between members "a" and "b": the first hashes to a, the second to b.
std::pair<std::string, std::string> OneEach() {
  std::string toA, toB;
  for (int i = 0; toA.empty() || toB.empty(); ++i) {
    const std::string name = "cam-" + std::to_string(i);
    (MemberOf(name, {"a", "b"}) == "a" ? toA : toB) = name;
  }
  return {toA, toB};
}

using Names = std::vector<std::string>;

TEST(FleetOwnershipTest, ClaimsOnlyAbsentDevicesHashedHereAndNothingWithoutALease) {
  const auto [toA, toB] = OneEach();
  FleetView view;
  view.members = {{"a", 0}, {"b", 0}};
  FleetOwnership ownership("a", kHandOff);
  EXPECT_EQ(ownership.Plan(view, {toA, toB}, kMyLease, 0).claim, Names{toA});
  EXPECT_TRUE(ownership.Plan(view, {toA, toB}, 0, 0).claim.empty());
  // Held by another member, even one it does not hash to: a's turn comes when it is let go.
  view.owners[toA] = {"b", kOtherLease, 0};
  const OwnershipPlan plan = ownership.Plan(view, {toA, toB}, kMyLease, 0);
  EXPECT_TRUE(plan.claim.empty());
  EXPECT_TRUE(plan.start.empty());
}

// b joins while a records both devices: a lets b's go, records it on while it is absent, and
// stops only after b has held it for the overlap.
TEST(FleetOwnershipTest, ReleasesWhatHashesToANewMemberAndStopsOnlyAfterTheOverlap) {
  const auto [toA, toB] = OneEach();
  FleetView view;
  view.members = {{"a", 0}};
  view.owners = {{toA, {"a", kMyLease, 0}}, {toB, {"a", kMyLease, 0}}};
  FleetOwnership ownership("a", kHandOff);
  OwnershipPlan plan = ownership.Plan(view, {toA, toB}, kMyLease, 0);
  EXPECT_EQ(plan.start, (Names{toA, toB}));
  for (const auto& device : plan.start) ownership.Started(device);

  view.members["b"] = 1;
  plan = ownership.Plan(view, {toA, toB}, kMyLease, 1000);
  EXPECT_EQ(plan.release, Names{toB});
  EXPECT_TRUE(plan.stop.empty());

  view.owners.erase(toB);  // released, not yet claimed
  EXPECT_TRUE(ownership.Plan(view, {toA, toB}, kMyLease, 2000).stop.empty());
  view.owners[toB] = {"b", kOtherLease, 0};
  const struct {
    int64_t now;
    bool stops;
  } steps[] = {{3000, false}, {3000 + kHandOff - 1, false}, {3000 + kHandOff, true}};
  for (const auto& step : steps) {
    plan = ownership.Plan(view, {toA, toB}, kMyLease, step.now);
    EXPECT_EQ(plan.stop, step.stops ? Names{toB} : Names{}) << step.now;
    EXPECT_TRUE(plan.claim.empty() && plan.release.empty() && plan.start.empty());
  }
}

TEST(FleetOwnershipTest, LetsGoAndStopsADeviceNoLongerConfigured) {
  const auto [toA, toB] = OneEach();
  FleetView view;
  view.members = {{"a", 0}, {"b", 0}};
  view.owners = {{toA, {"a", kMyLease, 0}}};
  FleetOwnership ownership("a", kHandOff);
  ownership.Started(toA);
  const OwnershipPlan plan = ownership.Plan(view, {toB}, kMyLease, 0);
  EXPECT_EQ(plan.release, Names{toA});
  EXPECT_EQ(plan.stop, Names{toA});
  EXPECT_TRUE(plan.claim.empty());  // toB hashes to b
}

// A key another member took while this one was away from etcd: recorded on for the overlap,
// then left to it.
TEST(FleetOwnershipTest, LeavesADeviceTakenWhileItsLeaseHadEnded) {
  const auto [toA, toB] = OneEach();
  FleetView view;
  view.members = {{"a", 0}, {"b", 0}};
  view.owners = {{toA, {"b", kOtherLease, 0}}};
  FleetOwnership ownership("a", kHandOff);
  ownership.Started(toA);
  EXPECT_TRUE(ownership.Plan(view, {toA}, kMyLease, 0).stop.empty());
  EXPECT_EQ(ownership.Plan(view, {toA}, kMyLease, kHandOff).stop, Names{toA});
}

}  // namespace
}  // namespace netsession::recorder
