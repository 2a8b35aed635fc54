// A fleet as a site runs it: a three-member etcd cluster, three netsession-recorder programs
// and 30 simulated devices on loopback, through a recorder killed and started again, an etcd
// member killed and then the whole of etcd stopped. Who recorded what, and when, is read from
// the segments' times in each recorder's own output folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "etcd_cluster.h"
#include "recording/wall_clock.h"
#include "segment_index.h"
#include "shard.h"

namespace netsession::recorder::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDevices = 30;
constexpr int kRecorders = 3;
constexpr int64_t kLeaseSeconds = 2;
constexpr int64_t kSecond = 1000000;
const std::string kPrefix = "/fleet-cluster/";

struct Span {
  int64_t first = 0;
  int64_t last = 0;
  int recorder = 0;
};

// The longest time within [from, to] that no recorder recorded, and the longest that two or
// more did, over one device's segments.
struct Coverage {
  int64_t longestGap = 0;
  int64_t longestDouble = 0;
};

Coverage Measure(std::vector<Span> spans, int64_t from, int64_t to) {
  // A sweep over the segments' starts and ends, counting how many are open.
  std::vector<std::pair<int64_t, int>> edges;
  for (const auto& span : spans) {
    const int64_t first = std::max(span.first, from);
    const int64_t last = std::min(span.last, to);
    if (first >= last) continue;
    edges.push_back({first, +1});
    edges.push_back({last, -1});
  }
  std::sort(edges.begin(), edges.end());
  Coverage coverage;
  int open = 0;
  int64_t at = from;
  for (const auto& [time, step] : edges) {
    if (open == 0) coverage.longestGap = std::max(coverage.longestGap, time - at);
    if (open >= 2) coverage.longestDouble = std::max(coverage.longestDouble, time - at);
    open += step;
    at = time;
  }
  if (open == 0) coverage.longestGap = std::max(coverage.longestGap, to - at);
  return coverage;
}

class FleetClusterTest : public RecorderTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ETCD();
    etcd_ = std::make_unique<EtcdCluster>(3);
    ASSERT_TRUE(etcd_->WaitReady()) << "the etcd cluster did not start";
    port_ = AddSimulator(StreamingOptions()).Port();
    std::ofstream(folder_ / "password") << kPassword << "\n";
    for (int i = 0; i < kDevices; ++i) devices_.push_back("cam-" + std::to_string(i));
    for (int i = 0; i < kRecorders; ++i) members_.push_back("rec-" + std::to_string(i));
  }

  void TearDown() override {
    recorders_.clear();
    etcd_.reset();
    RecorderTest::TearDown();
  }

  std::string Config(int recorder) const {
    const std::string out = folder_ / ("out-" + std::to_string(recorder));
    fs::create_directories(out);
    std::string text = "output_dir = \"" + out +
                       "\"\nlisten = \"127.0.0.1:0\"\nreconnect_min_ms = 100\n"
                       // Two loops: the fleet's changes reach the second through its tasks.
                       "threads = 2\n"
                       "[segments]\nmax_seconds = 0.5\nhard_cap_seconds = 5\n"
                       "[fleet]\nendpoints = [";
    for (const auto& endpoint : etcd_->Endpoints()) {
      text += "\"http://127.0.0.1:" + std::to_string(endpoint.port) + "\", ";
    }
    text += "]\nmember = \"" + members_[recorder] +
            "\"\nlease_seconds = " + std::to_string(kLeaseSeconds) + "\nkey_prefix = \"" + kPrefix +
            "\"\n";
    for (const auto& device : devices_) {
      text += "[[device]]\nname = \"" + device +
              "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(port_) + "\nuser = \"" + kUser +
              "\"\npassword_file = \"" + (folder_ / "password") + "\"\n";
    }
    return folder_.Write("recorder-" + std::to_string(recorder) + ".toml", text);
  }

  void StartRecorder(int recorder) {
    recorders_[recorder] = std::make_unique<cli::test::CliProcess>(
        std::vector<std::string>{RECORDER_PROGRAM, "--config", Config(recorder)});
  }

  // Device to member, as etcd holds it now; empty when no endpoint answers.
  std::map<std::string, std::string> Owners(std::vector<EtcdKeyValue>* kvs = nullptr) const {
    EtcdClient client(etcd_->Endpoints(), 1000);
    std::map<std::string, std::string> owners;
    const auto range = client.RangePrefix(kPrefix + "owners/");
    if (!range) return owners;
    for (const auto& kv : range->kvs) {
      const auto value = nlohmann::json::parse(kv.value, nullptr, false);
      owners[kv.key.substr(kPrefix.size() + 7)] = value.value("member", "");
    }
    if (kvs) *kvs = range->kvs;
    return owners;
  }

  // Every device held by the member it hashes to among `members`.
  bool SplitAmong(const std::vector<std::string>& members) const {
    const auto owners = Owners();
    if (owners.size() != devices_.size()) return false;
    for (const auto& device : devices_) {
      if (owners.at(device) != MemberOf(device, members)) return false;
    }
    return true;
  }

  // Each device's segments in every recorder's folder.
  std::map<std::string, std::vector<Span>> Spans() const {
    std::map<std::string, std::vector<Span>> spans;
    for (const auto& device : devices_) spans[device];  // a device nobody recorded has none
    for (int recorder = 0; recorder < kRecorders; ++recorder) {
      for (const auto& device : devices_) {
        const std::string index =
            folder_ / ("out-" + std::to_string(recorder) + "/" + device + "/" + kIndexFileName);
        for (const auto& entry : ReadIndex(index)) {
          spans[device].push_back({entry.firstMicros, entry.lastMicros, recorder});
        }
      }
    }
    return spans;
  }

  std::unique_ptr<EtcdCluster> etcd_;
  uint16_t port_ = 0;
  std::vector<std::string> devices_;
  std::vector<std::string> members_;
  std::map<int, std::unique_ptr<cli::test::CliProcess>> recorders_;
};

TEST_F(FleetClusterTest, HealsAroundALostRecorderAndGoesOnRecordingWithoutEtcd) {
  constexpr int kLost = 1;
  for (int i = 0; i < kRecorders; ++i) StartRecorder(i);
  ASSERT_TRUE(WaitUntil([&] { return SplitAmong(members_); }, 20000))
      << "the three recorders did not split the devices";
  // Held long enough to see that each device has one recorder once the start has settled.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t settled = recording::WallClockMicros();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const int64_t killed = recording::WallClockMicros();
  recorders_[kLost]->Signal(SIGKILL);
  recorders_[kLost]->Wait(std::chrono::seconds(5));
  const std::vector<std::string> survivors{members_[0], members_[2]};
  ASSERT_TRUE(WaitUntil([&] { return SplitAmong(survivors); }, 15000))
      << "the others did not take the lost recorder's devices";
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const int64_t restarted = recording::WallClockMicros();
  StartRecorder(kLost);
  ASSERT_TRUE(WaitUntil([&] { return SplitAmong(members_); }, 15000))
      << "the restarted recorder did not get its devices back";
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // One etcd member lost, its leader, the harder case: the leases live on through the
  // others, and no device moves.
  std::vector<EtcdKeyValue> before;
  ASSERT_EQ(Owners(&before).size(), devices_.size());
  const size_t leader = etcd_->Leader();
  ASSERT_LT(leader, 3u) << "no etcd member leads";
  const int64_t etcdMemberKilled = recording::WallClockMicros();
  etcd_->Kill(leader);
  std::this_thread::sleep_for(std::chrono::seconds(3 * kLeaseSeconds));
  std::vector<EtcdKeyValue> after;
  ASSERT_EQ(Owners(&after).size(), devices_.size());
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].key, before[i].key);
    EXPECT_EQ(after[i].lease, before[i].lease) << before[i].key << " moved";
    EXPECT_EQ(after[i].modRevision, before[i].modRevision) << before[i].key << " moved";
  }

  // The whole of etcd stopped: every recorder records on what it had.
  for (size_t member = 0; member < 3; ++member) etcd_->Kill(member);
  std::this_thread::sleep_for(std::chrono::seconds(3 * kLeaseSeconds));
  const int64_t end = recording::WallClockMicros();

  std::map<int, std::string> logs;
  for (auto& [recorder, process] : recorders_) {
    process->Signal(SIGTERM);
    const auto result = process->Wait(std::chrono::seconds(10));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    logs[recorder] = result.err;
  }
  for (const auto& [recorder, log] : logs) {
    EXPECT_NE(log.find("fleet: etcd unreachable ("), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
  }

  const auto spans = Spans();
  int64_t takeOver = 0, handBackGap = 0, handBackDouble = 0;
  for (const auto& device : devices_) {
    SCOPED_TRACE(device);
    const auto& all = spans.at(device);
    const bool lost = MemberOf(device, members_) == members_[kLost];
    // What the killed recorder had not yet written is lost with it: the steady time ends a
    // second before the kill.
    const Coverage steady = Measure(all, settled, killed - kSecond);
    EXPECT_EQ(steady.longestDouble, 0) << "recorded twice while nothing changed";
    EXPECT_LT(steady.longestGap, kSecond / 2);

    const Coverage kill = Measure(all, killed, restarted);
    EXPECT_LE(kill.longestGap, lost ? (kLeaseSeconds + 2) * kSecond : kSecond / 2);
    EXPECT_EQ(kill.longestDouble, 0);
    if (lost) takeOver = std::max(takeOver, kill.longestGap);

    const Coverage back = Measure(all, restarted, etcdMemberKilled);
    EXPECT_LE(back.longestGap, kSecond);
    EXPECT_LE(back.longestDouble, kSecond);
    if (lost) {
      handBackGap = std::max(handBackGap, back.longestGap);
      handBackDouble = std::max(handBackDouble, back.longestDouble);
    }

    const Coverage etcdDown = Measure(all, etcdMemberKilled, end);
    EXPECT_LT(etcdDown.longestGap, kSecond / 2) << "not recorded while etcd was lost";
    EXPECT_EQ(etcdDown.longestDouble, 0);
  }
  // The hand-off figures docs/recorder.md gives.
  auto seconds = [](int64_t micros) { return static_cast<double>(micros) / 1e6; };
  std::printf(
      "lease %lld s: unrecorded after a kill -9 at most %.2f s; on the way back "
      "unrecorded at most %.2f s, recorded twice at most %.2f s\n",
      static_cast<long long>(kLeaseSeconds), seconds(takeOver), seconds(handBackGap),
      seconds(handBackDouble));
}

}  // namespace
}  // namespace netsession::recorder::test
