// Fleet members in-process against a real single-member etcd: each member's hand-off queue
// stands in for its recording loop.
#include "fleet_member.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <set>

#include "etcd_cluster.h"
#include "shard.h"
#include "status_server.h"

namespace netsession::recorder::test {
namespace {

// A member and the devices its queue says it records.
class Member {
 public:
  // The constructor returns before any device is claimed, so tests wait on Recorded() instead of
  // expecting devices at once.
  Member(const std::string& name, const std::vector<EtcdEndpoint>& endpoints,
         const std::vector<std::string>& devices) {
    FleetConfig config{endpoints, name, 1, "/fleet-test/"};
    // The member may log from a thread of its own while a test reads the log, so both sides take
    // the mutex. The callback holds `this`, so the object must stay where it is.
    member_ = std::make_unique<FleetMember>(config, devices, queue_, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    });
    member_->Start();
  }

  FleetMember& fleet() { return *member_; }

  // Not a plain getter: each call drains the queue and applies the changes to the set kept from
  // earlier calls. It also checks their order, since a second start finds the device already in
  // the set and a stop without a start erases nothing.
  std::set<std::string> Recorded() {
    for (const auto& change : queue_.Take()) {
      if (change.record) {
        EXPECT_TRUE(recorded_.insert(change.device).second) << "started twice: " << change.device;
      } else {
        EXPECT_EQ(recorded_.erase(change.device), 1u) << "stopped unstarted: " << change.device;
      }
    }
    return recorded_;
  }

  size_t LogCount(const std::string& text) {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    // Adds one for each line that holds the text, however often it occurs within that line.
    for (const auto& line : log_) count += line.find(text) != std::string::npos;
    return count;
  }

  std::string Log() {
    std::lock_guard lock(mutex_);
    return ::testing::PrintToString(log_);
  }

 private:
  OwnershipQueue queue_;
  std::set<std::string> recorded_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  // Declared last so that it is destroyed first, while the queue, the mutex and the log it works
  // with still exist.
  std::unique_ptr<FleetMember> member_;
};

std::vector<std::string> Cameras(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("cam-" + std::to_string(i));
  return names;
}

// The expected share comes from MemberOf, so the tests hold for whatever split the hash gives. The
// shares of all members are disjoint and together make up the whole list.
std::set<std::string> HashedTo(const std::string& member, const std::vector<std::string>& members,
                               const std::vector<std::string>& devices) {
  std::set<std::string> names;
  for (const auto& device : devices) {
    if (MemberOf(device, members) == member) names.insert(device);
  }
  return names;
}

class FleetMemberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ETCD();
    // A fresh etcd for each test: they all use the same key prefix and some kill the server. As a
    // fixture field it outlives the members, which are locals of the test bodies.
    etcd_ = std::make_unique<EtcdCluster>(1);
    ASSERT_TRUE(etcd_->WaitReady()) << "etcd did not start";
  }

  std::unique_ptr<EtcdCluster> etcd_;
};

TEST_F(FleetMemberTest, MembersSplitTheDevicesByHashAndOneLeavingHandsItsOwnToTheOthers) {
  const auto devices = Cameras(20);
  const std::set<std::string> all(devices.begin(), devices.end());
  Member a("a", etcd_->Endpoints(), devices);
  ASSERT_TRUE(WaitUntil([&] { return a.Recorded() == all; })) << a.Log();

  Member b("b", etcd_->Endpoints(), devices);
  const auto toA = HashedTo("a", {"a", "b"}, devices);
  const auto toB = HashedTo("b", {"a", "b"}, devices);
  // With an empty share on either side the split and the later hand-over would prove nothing.
  ASSERT_FALSE(toA.empty() || toB.empty());
  ASSERT_TRUE(WaitUntil([&] { return a.Recorded() == toA && b.Recorded() == toB; }))
      << a.Log() << b.Log();
  const FleetStatus status = a.fleet().Status();
  ASSERT_EQ(status.members.size(), 2u);
  EXPECT_EQ(status.members[0].name, "a");
  EXPECT_EQ(status.members[1].name, "b");
  ASSERT_EQ(status.devices.size(), devices.size());
  for (const auto& device : status.devices) {
    EXPECT_EQ(device.member, toA.count(device.device) ? "a" : "b") << device.device;
    EXPECT_GT(device.sinceMicros, 0);
  }
  EXPECT_EQ(status.recording, toA.size());
  // As a counts them: one change for each device it claimed while alone, and one more for each
  // that moved to b. If 9 of the 20 hash to b, that makes 29, so a release and the claim after it
  // count as one.
  EXPECT_EQ(status.ownershipChanges, all.size() + toB.size());

  // Leaving gives the lease back: a takes b's devices without waiting for it to end.
  b.fleet().Stop();
  // The limit stays below the one-second lease, because a longer one would also pass if the
  // devices only came free by expiry.
  EXPECT_TRUE(WaitUntil([&] { return a.Recorded() == all; }, 900)) << a.Log();
}

TEST_F(FleetMemberTest, WithoutEtcdAMemberKeepsItsDevicesClaimsNoneAndSaysSoOnce) {
  auto devices = Cameras(6);
  const std::set<std::string> six(devices.begin(), devices.end());
  Member a("a", etcd_->Endpoints(), devices);
  ASSERT_TRUE(WaitUntil([&] { return a.Recorded() == six; })) << a.Log();

  etcd_->Kill(0);
  // Waits until a has noticed the loss, so that the new device reaches a member that already knows
  // etcd is gone.
  ASSERT_TRUE(WaitUntil([&] { return !a.fleet().Status().etcdReachable; })) << a.Log();
  devices.push_back("cam-new");
  a.fleet().SetDevices(devices);
  // Three lease times of retries: still one line, still the same devices.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(a.Recorded(), six);
  EXPECT_EQ(a.LogCount("etcd unreachable"), 1u) << a.Log();
  const std::string error = a.fleet().Status().etcdError;
  EXPECT_NE(error.find("etcd at 127.0.0.1:" + std::to_string(etcd_->Endpoints()[0].port)),
            std::string::npos)
      << error;

  // The member comes back on the same ports and data, so the endpoints a was given still hold. The
  // limit below has to cover etcd's own start as well.
  etcd_->Restart(0);
  auto seven = six;
  seven.insert("cam-new");
  EXPECT_TRUE(WaitUntil([&] { return a.Recorded() == seven; }, 20000)) << a.Log();
  EXPECT_EQ(a.LogCount("etcd answers again"), 1u) << a.Log();
  EXPECT_TRUE(a.fleet().Status().etcdReachable);
}

// A member killed and started again before its old lease ended: the old registration is
// ended at once, and its devices come back without waiting out the old lease.
TEST_F(FleetMemberTest, AMemberBackBeforeItsOldLeaseEndedTakesItsDevicesAtOnce) {
  // This client plays the earlier run: it writes the registration and the owner keys under a lease
  // nobody renews.
  EtcdClient client(etcd_->Endpoints(), 1000);
  const auto old = client.GrantLease(60);
  ASSERT_TRUE(old) << client.error();
  const auto devices = Cameras(4);
  ASSERT_EQ(client.Put("/fleet-test/members/a", R"({"since": 1})", *old), EtcdAnswer::kDone);
  for (const auto& device : devices) {
    ASSERT_EQ(client.Put("/fleet-test/owners/" + device, R"({"member": "a", "since": 1})", *old),
              EtcdAnswer::kDone);
  }
  Member a("a", etcd_->Endpoints(), devices);
  // Ten seconds against a lease of sixty: the devices can only come back in time if the old lease
  // is ended early.
  EXPECT_TRUE(WaitUntil([&] { return a.Recorded().size() == devices.size(); }, 10000)) << a.Log();
  EXPECT_EQ(a.LogCount("was still registered by an earlier run"), 1u) << a.Log();
  // Refused means that the lease itself is gone, not just the keys that hung on it.
  EXPECT_EQ(client.KeepAlive(*old), EtcdAnswer::kRefused);
}

// Keys under the prefix that no member wrote hold their device for whoever wrote them, and
// stop nothing else.
TEST_F(FleetMemberTest, KeysNoMemberWroteHoldTheirDeviceAndStopNothingElse) {
  EtcdClient client(etcd_->Endpoints(), 1000);
  // Three kinds of foreign value: text that does not parse, JSON whose fields have the wrong
  // types, and a member entry whose time is an array.
  const std::pair<const char*, const char*> foreign[] = {
      {"/fleet-test/owners/cam-0", "not json"},
      {"/fleet-test/owners/cam-1", R"({"member": 5, "since": "x"})"},
      {"/fleet-test/members/ghost", R"({"since": []})"},
  };
  for (const auto& [key, value] : foreign) {
    // Lease 0 ties the key to no lease, so these keys stay for the whole test.
    ASSERT_EQ(client.Put(key, value, 0), EtcdAnswer::kDone) << client.error();
  }
  const auto devices = Cameras(6);
  Member a("a", etcd_->Endpoints(), devices);
  // "ghost" is a member too: what hashes to it waits for it.
  auto expected = HashedTo("a", {"a", "ghost"}, devices);
  // Both are held by foreign keys whichever member they hash to; erasing one that is not in the
  // set does nothing.
  expected.erase("cam-0");
  expected.erase("cam-1");
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(WaitUntil([&] {
    const auto status = a.fleet().Status();
    return a.Recorded() == expected && status.members.size() == 2;
  })) << a.Log();
  // The JSON library's exception texts begin with "[json.exception", so a line with this start
  // would carry such an error.
  EXPECT_EQ(a.LogCount("fleet: ["), 0u) << a.Log();
}

// /api/devices, /metrics and the status page show the members, who records which device
// and since when, and they and /readyz say so when etcd does not answer.
TEST_F(FleetMemberTest, TheStatusPageTheJsonAndTheMetricsShowTheFleet) {
  const auto devices = Cameras(3);
  const std::set<std::string> all(devices.begin(), devices.end());
  Member a("a", etcd_->Endpoints(), devices);
  // The status is built afresh for each call, with only the fleet part filled in. The lambda
  // refers to a, which is declared first and so outlives the server.
  StatusServer server([&a] {
    RecorderStatus status;
    status.fleet = a.fleet().Status();
    return status;
  });
  std::string error;
  const int port = server.Start("127.0.0.1", 0, &error);
  ASSERT_GT(port, 0) << error;
  httplib::Client http("127.0.0.1", port);
  auto json = [&] {
    const auto answer = http.Get("/api/devices");
    return answer ? nlohmann::json::parse(answer->body, nullptr, false) : nlohmann::json();
  };
  ASSERT_TRUE(WaitUntil([&] {
    // The defaults let the wait go on while the fleet part is still incomplete, and the size is
    // checked before the third entry is read.
    const auto fleet = json().value("fleet", nlohmann::json::object());
    const auto owned = fleet.value("devices", nlohmann::json::array());
    return a.Recorded() == all && owned.size() == 3 && owned[2].value("member", "") == "a";
  })) << a.Log();
  const auto fleet = json()["fleet"];
  EXPECT_EQ(fleet["member"], "a");
  EXPECT_EQ(fleet["etcdReachable"], true);
  EXPECT_EQ(fleet["members"].size(), 1u);
  EXPECT_EQ(fleet["members"][0]["name"], "a");
  EXPECT_EQ(fleet["devices"][0]["name"], "cam-0");
  EXPECT_GT(fleet["devices"][0]["sinceMicros"].get<int64_t>(), 0);
  const auto metrics = http.Get("/metrics");
  ASSERT_TRUE(metrics);
  // The line breaks on both sides pin the match to a whole line, so a comment line naming the
  // metric or a value such as 10 does not pass.
  EXPECT_NE(metrics->body.find("\nnetsession_recorder_fleet_members 1\n"), std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("\nnetsession_recorder_fleet_ownership_changes_total 3\n"),
            std::string::npos);
  EXPECT_NE(metrics->body.find("\nnetsession_recorder_fleet_etcd_reachable 1\n"),
            std::string::npos);
  const auto page = http.Get("/");
  ASSERT_TRUE(page);
  // The time is matched only by its first two digits, as the rest differs from run to run.
  EXPECT_NE(page->body.find("<tr><td>cam-1</td><td>a</td><td>20"), std::string::npos) << page->body;

  etcd_->Kill(0);
  // Once the JSON reports the loss, the page, the metrics and the readiness answer are each read
  // once, without further waiting.
  ASSERT_TRUE(WaitUntil([&] { return json()["fleet"]["etcdReachable"] == false; }));
  EXPECT_NE(http.Get("/")->body.find("etcd unreachable: etcd at 127.0.0.1:"), std::string::npos);
  EXPECT_NE(http.Get("/metrics")->body.find("netsession_recorder_fleet_etcd_reachable 0\n"),
            std::string::npos);
  const auto ready = http.Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_NE(ready->body.find("etcd unreachable (etcd at 127.0.0.1:"), std::string::npos)
      << ready->body;
  server.Stop();
}

}  // namespace
}  // namespace netsession::recorder::test
