// The HTTP side of a running recorder: the JSON, the metrics, the health check, and the
// status page as a browser shows it (headless Chromium, when the machine has it).
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "recorder_fixture.h"
#include "status_server.h"
#include "tests/support/cli_process.h"

namespace netsession::recorder::test {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

class StatusPageTest : public RecorderTest {
 protected:
  void SetUp() override {
    const uint16_t port = AddSimulator(StreamingOptions()).Port();
    auto& recorder = StartRecorder(
        Config({Device("gate-1", port), Device("gate-2", port), Device("yard", port, "wrong")}));
    server_ = std::make_unique<StatusServer>([&recorder] { return recorder.Status(); });
    std::string error;
    port_ = server_->Start("127.0.0.1", 0, &error);
    ASSERT_GT(port_, 0) << error;
    ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
      return Find(status, "gate-1")->online && Find(status, "gate-2")->online &&
             !Find(status, "gate-1")->segment.empty() && !Find(status, "yard")->lastFailure.empty();
    }));
  }

  void TearDown() override {
    server_.reset();
    RecorderTest::TearDown();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Runs headless Chromium on the status page with `mode` (--dump-dom, --screenshot=...).
  cli::test::CliResult Chromium(const std::string& mode) {
    ScratchFolder profile;  // a new, empty profile for each run
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.path(),
                                     "--window-size=1280,720",
                                     mode,
                                     Url()};
    if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    cli::test::CliProcess chromium(args);
    return chromium.Wait(std::chrono::seconds(60));
  }

  std::unique_ptr<StatusServer> server_;
  int port_ = -1;
};

TEST_F(StatusPageTest, ServesDevicesJsonMetricsAndHealth) {
  httplib::Client client("127.0.0.1", port_);
  const auto devices = client.Get("/api/devices");
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->status, 200);
  EXPECT_EQ(devices->get_header_value("Content-Type"), "application/json");
  const auto json = nlohmann::json::parse(devices->body);
  ASSERT_EQ(json.at("devices").size(), 3u);
  EXPECT_EQ(json["shard"], "0/1");
  for (const auto& device : json["devices"]) {
    const bool gate = device["name"] != "yard";
    EXPECT_EQ(device["online"], gate) << device.dump();
    EXPECT_EQ(device["lastFailure"] == "", gate) << device.dump();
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

  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");
  EXPECT_EQ(client.Get("/nothing")->status, 404);
}

TEST_F(StatusPageTest, ABrowserShowsEveryDeviceAndItsState) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  const auto dom = Chromium("--dump-dom");
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  EXPECT_NE(dom.out.find("2 of 3 devices online"), std::string::npos) << dom.out;
  for (const char* text : {"gate-1", "gate-2", "yard", "login refused: AUTH", ".nsrec", "Frames/s",
                           "Disk use", "http-equiv=\"refresh\""}) {
    EXPECT_NE(dom.out.find(text), std::string::npos) << text << " not in\n" << dom.out;
  }
  // Nothing on the page comes from elsewhere.
  EXPECT_EQ(dom.out.find("src="), std::string::npos);
  EXPECT_EQ(dom.out.find("<link"), std::string::npos);

  const std::string screenshot = std::string(RECORDER_TEST_OUTPUT_DIR) + "/status_page.png";
  std::filesystem::remove(screenshot);
  const auto shot = Chromium("--screenshot=" + screenshot);
  ASSERT_EQ(shot.exitCode, 0) << shot.err;
  std::ifstream png(screenshot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << screenshot;
  RecordProperty("screenshot", screenshot);
}

}  // namespace
}  // namespace netsession::recorder::test
