// Readiness from one snapshot: each reason turns on at its threshold and not before, and a
// shard without devices is ready.
#include <gtest/gtest.h>

#include "device_state.h"
#include "readiness.h"

namespace netsession::recorder::test {
namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kNow = 1800000000 * kSecond;

DeviceStatus Recording(const std::string& name) {
  DeviceStatus device;
  device.name = name;
  device.online = true;
  device.sinceMicros = kNow - 600 * kSecond;
  device.lastOnlineMicros = device.sinceMicros;
  device.lastFrameMicros = kNow - kSecond / 10;
  return device;
}

RecorderStatus Snapshot(std::vector<DeviceStatus> devices) {
  RecorderStatus status;
  status.startedMicros = kNow - 3600 * kSecond;
  status.takenMicros = kNow;
  status.devices = std::move(devices);
  return status;
}

TEST(ReadinessTest, EachReasonTurnsOnAtItsThreshold) {
  struct Case {
    const char* what;
    std::function<void(RecorderStatus&)> change;
    const char* reason;  // empty: ready
  };
  const Case cases[] = {
      {"all recording", [](RecorderStatus&) {}, ""},
      {"one offline, one online",
       [](RecorderStatus& s) {
         s.devices[0].online = false;
         s.devices[0].lastOnlineMicros = kNow - 3000 * kSecond;
       },
       ""},
      {"all offline for 59 s",
       [](RecorderStatus& s) {
         for (auto& d : s.devices) {
           d.online = false;
           d.lastOnlineMicros = kNow - 59 * kSecond;
         }
       },
       ""},
      {"all offline for 61 s",
       [](RecorderStatus& s) {
         for (auto& d : s.devices) {
           d.online = false;
           d.lastOnlineMicros = kNow - 61 * kSecond;
         }
       },
       "no device has been online for 61 s"},
      {"never online, started 61 s ago",
       [](RecorderStatus& s) {
         s.startedMicros = kNow - 61 * kSecond;
         for (auto& d : s.devices) {
           DeviceStatus never;
           never.name = d.name;
           d = never;
         }
       },
       "no device has been online for 61 s"},
      {"no devices at all", [](RecorderStatus& s) { s.devices.clear(); }, ""},
      {"disk error for 29 s",
       [](RecorderStatus& s) {
         s.devices[1].diskError = "No space left on device";
         s.devices[1].diskErrorSinceMicros = kNow - 29 * kSecond;
       },
       ""},
      {"disk error for 31 s",
       [](RecorderStatus& s) {
         s.devices[1].diskError = "No space left on device";
         s.devices[1].diskErrorSinceMicros = kNow - 31 * kSecond;
       },
       "lasting disk error: yard (31 s: No space left on device)"},
      {"a drop 59 s ago",
       [](RecorderStatus& s) { s.devices[0].lastDropMicros = kNow - 59 * kSecond; },
       "frames dropped in the last minute: gate"},
      {"a drop 61 s ago",
       [](RecorderStatus& s) { s.devices[0].lastDropMicros = kNow - 61 * kSecond; }, ""},
      {"a fleet member whose etcd answers",
       [](RecorderStatus& s) { s.fleet = FleetStatus{"rec-a", 5, true, "", {}, {}, 2, 2}; }, ""},
      {"a fleet member whose etcd does not answer",
       [](RecorderStatus& s) {
         s.fleet = FleetStatus{"rec-a", 5, false, "etcd at 10.0.0.5:2379: no answer (Connection)",
                               {}, {}, 2, 2};
       },
       "etcd unreachable (etcd at 10.0.0.5:2379: no answer (Connection)); recording what it "
       "records, claiming nothing new"},
      {"a fleet member before etcd first answered",
       [](RecorderStatus& s) { s.fleet = FleetStatus{"rec-a", 5, false, "", {}, {}, 0, 0}; },
       "etcd has not answered yet; recording nothing until it does"},
      {"a loop that stopped 11 s ago",
       [](RecorderStatus& s) { s.takenMicros = kNow - 11 * kSecond; },
       "the recorder loop has published nothing for 11 s"},
  };
  for (const auto& c : cases) {
    RecorderStatus status = Snapshot({Recording("gate"), Recording("yard")});
    c.change(status);
    const Readiness readiness = ReadinessOf(status, kNow);
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(readiness.ready) << c.what << ": " << ::testing::PrintToString(readiness.reasons);
      EXPECT_TRUE(readiness.reasons.empty()) << c.what;
    } else {
      EXPECT_FALSE(readiness.ready) << c.what;
      EXPECT_EQ(readiness.reasons, std::vector<std::string>{c.reason}) << c.what;
    }
  }
}

TEST(ReadinessTest, ManyDevicesAreNamedOnlyUpToAFew) {
  std::vector<DeviceStatus> devices;
  for (int i = 0; i < 8; ++i) {
    devices.push_back(Recording("cam-" + std::to_string(i)));
    devices.back().lastDropMicros = kNow - kSecond;
  }
  EXPECT_EQ(ReadinessOf(Snapshot(devices), kNow).reasons,
            std::vector<std::string>{
                "frames dropped in the last minute: cam-0, cam-1, cam-2, cam-3, cam-4 and 3 more"});
}

TEST(DeviceStateTest, WorstStateWins) {
  struct Case {
    const char* what;
    std::function<void(DeviceStatus&)> change;
    DeviceState state;
  };
  const Case cases[] = {
      {"recording", [](DeviceStatus&) {}, DeviceState::kRecording},
      {"offline with a disk error",
       [](DeviceStatus& d) {
         d.online = false;
         d.diskError = "x";
       },
       DeviceState::kOffline},
      {"disk error and a drop",
       [](DeviceStatus& d) {
         d.diskError = "x";
         d.lastDropMicros = kNow;
       },
       DeviceState::kDiskError},
      {"a drop 30 s ago", [](DeviceStatus& d) { d.lastDropMicros = kNow - 30 * kSecond; },
       DeviceState::kDropping},
      {"no frame for 6 s", [](DeviceStatus& d) { d.lastFrameMicros = kNow - 6 * kSecond; },
       DeviceState::kIdle},
      {"online 1 s ago, no frame yet",
       [](DeviceStatus& d) {
         d.sinceMicros = kNow - kSecond;
         d.lastFrameMicros = kNow - 100 * kSecond;
       },
       DeviceState::kRecording},
  };
  for (const auto& c : cases) {
    DeviceStatus device = Recording("gate");
    c.change(device);
    EXPECT_EQ(StateName(StateOf(device, kNow)), std::string(StateName(c.state))) << c.what;
  }
}

}  // namespace
}  // namespace netsession::recorder::test
