// The HTTP side of a running recorder: the JSON, the metrics and the health checks.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "recorder_fixture.h"
#include "status_server.h"
#include "tests/support/cli_process.h"

namespace netsession::recorder::test {
namespace {

// Runs a recorder against one simulated device server and reads its state back over HTTP, as a
// monitoring client would. The fixture starts the simulator, then the recorder, then a status
// server whose callback takes a fresh status from the recorder. It waits until two devices record
// and the third has failed, so the test can compare settled values. The test then fetches the
// JSON, metrics and health pages through one client.
class StatusPageTest : public RecorderTest {
 protected:
  void SetUp() override {
    const uint16_t port = AddSimulator(StreamingOptions()).Port();
    // All three devices use the same simulator port. Only "yard" gets the extra argument "wrong",
    // and it is the one expected to fail and stay offline.
    auto& recorder = StartRecorder(
        Config({Device("gate-1", port), Device("gate-2", port), Device("yard", port, "wrong")}));
    server_ = std::make_unique<StatusServer>([&recorder] { return recorder.Status(); });
    std::string error;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. Start returns the
    // port in use, and the assertion below treats zero or less as a failure.
    port_ = server_->Start("127.0.0.1", 0, &error);
    ASSERT_GT(port_, 0) << error;
    ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
      return Find(status, "gate-1")->online && Find(status, "gate-2")->online &&
             !Find(status, "gate-1")->segment.empty() && !Find(status, "yard")->lastFailure.empty();
    }));
  }

  void TearDown() override {
    // The server goes first because its callback holds a reference to the recorder, which the base
    // fixture looks after.
    server_.reset();
    RecorderTest::TearDown();
  }

  std::unique_ptr<StatusServer> server_;
  int port_ = -1;
};

TEST_F(StatusPageTest, ServesDevicesJsonMetricsAndHealth) {
  httplib::Client client("127.0.0.1", port_);
  const auto devices = client.Get("/api/devices");
  // The result is false when no response arrived, so this has to hold before the response is
  // dereferenced.
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->status, 200);
  EXPECT_EQ(devices->get_header_value("Content-Type"), "application/json");
  const auto json = nlohmann::json::parse(devices->body);
  ASSERT_EQ(json.at("devices").size(), 3u);
  EXPECT_EQ(json["shard"], "0/1");
  EXPECT_EQ(json["ready"], true);
  EXPECT_EQ(json["notReadyReasons"], nlohmann::json::array());
  for (const auto& device : json["devices"]) {
    // One flag drives all the expectations below. For the two gates each comparison must be true,
    // and for "yard" each must be false: it needs a failure text, at least one failed attempt and
    // no frame time.
    const bool gate = device["name"] != "yard";
    EXPECT_EQ(device["online"], gate) << device.dump();
    EXPECT_EQ(device["state"], gate ? "recording" : "offline") << device.dump();
    EXPECT_EQ(device["lastFailure"] == "", gate) << device.dump();
    EXPECT_EQ(device["failedAttempts"] == 0, gate) << device.dump();
    EXPECT_EQ(device["lastFrameMicros"] > 0, gate) << device.dump();
  }

  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("# TYPE netsession_recorder_device_online gauge\n"),
            std::string::npos);
  EXPECT_NE(metrics->body.find("netsession_recorder_device_online{device=\"gate-1\"} 1\n"),
            std::string::npos);
  EXPECT_NE(metrics->body.find("netsession_recorder_device_online{device=\"yard\"} 0\n"),
            std::string::npos);
  EXPECT_NE(metrics->body.find("netsession_recorder_devices 3\n"), std::string::npos);
  EXPECT_NE(
      metrics->body.find("netsession_recorder_device_failed_attempts_total{device=\"gate-1\"} 0\n"),
      std::string::npos);
  // The failure count of "yard" is not fixed, as it depends on how many attempts were made by now,
  // so the test only rules out 0. The check above shows the line's format with a gate.
  EXPECT_EQ(
      metrics->body.find("netsession_recorder_device_failed_attempts_total{device=\"yard\"} 0\n"),
      std::string::npos);

  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");
  const auto ready = client.Get("/readyz");
  ASSERT_TRUE(ready);
  // Readiness holds although "yard" is offline, which agrees with "ready" and the empty reason
  // list in the JSON.
  EXPECT_EQ(ready->status, 200);
  EXPECT_EQ(ready->body, "ready\n");
  EXPECT_EQ(client.Get("/nothing")->status, 404);
}

}  // namespace
}  // namespace netsession::recorder::test
