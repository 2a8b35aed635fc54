// The netsession-recorder program as operators run it: killed with SIGKILL mid-write and
// started again, reloaded with SIGHUP, stopped with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>

#include "recorder_fixture.h"
#include "recording/wall_clock.h"
#include "segment_checks.h"
#include "segment_names.h"
#include "tests/support/cli_process.h"

namespace netsession::recorder::test {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public RecorderTest {
 protected:
  void SetUp() override {
    port_ = AddSimulator(StreamingOptions()).Port();
    std::ofstream(folder_ / "password") << kPassword << "\n";
    fs::create_directories(folder_ / "out");
  }

  std::string DeviceEntry(const std::string& name) const {
    return "[[device]]\nname = \"" + name +
           "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(port_) + "\nuser = \"" + kUser +
           "\"\npassword_file = \"" + (folder_ / "password") + "\"\n";
  }

  std::string WriteConfig(const std::vector<std::string>& devices) const {
    std::string text = "output_dir = \"" + (folder_ / "out") +
                       "\"\nlisten = \"127.0.0.1:0\"\nreconnect_min_ms = 100\n"
                       "[segments]\nmax_seconds = 30\nhard_cap_seconds = 60\n";
    for (const auto& device : devices) text += DeviceEntry(device);
    return folder_.Write("recorder.toml", text);
  }

  std::unique_ptr<cli::test::CliProcess> Run(const std::string& config) const {
    return std::make_unique<cli::test::CliProcess>(
        std::vector<std::string>{RECORDER_PROGRAM, "--config", config});
  }

  // The .partial files of a device and their sizes.
  std::map<std::string, uintmax_t> Partials(const std::string& device) const {
    std::map<std::string, uintmax_t> partials;
    std::error_code ignored;
    for (const auto& file : fs::directory_iterator(folder_ / "out/" + device, ignored)) {
      const std::string name = file.path().filename().string();
      if (IsPartialName(name)) partials[name] = file.file_size();
    }
    return partials;
  }

  uint16_t port_ = 0;
};

TEST_F(ProgramTest, RecoversAfterSigkillReloadsOnSighupAndStopsOnSigterm) {
  const std::string config = WriteConfig({"cam"});
  auto first = Run(config);
  // Segments last 30 s here, so the one being written is still open when the kill comes.
  ASSERT_TRUE(WaitUntil([&] {
    const auto partials = Partials("cam");
    return partials.size() == 1 && partials.begin()->second > 100000;
  }));
  const int64_t killedMicros = recording::WallClockMicros();
  first->Signal(SIGKILL);
  first->Wait(std::chrono::seconds(5));
  const auto killed = Partials("cam");
  ASSERT_EQ(killed.size(), 1u);
  const std::string recoveredName = ClosedName(killed.begin()->first);

  auto second = Run(config);
  ASSERT_TRUE(WaitUntil([&] {
    const auto index = ReadIndex(folder_ / "out/cam/" + kIndexFileName);
    return !index.empty() && index.front().file == recoveredName;
  })) << "the killed segment was not recovered";
  EXPECT_FALSE(fs::exists(folder_ / "out/cam/" + killed.begin()->first));

  WriteConfig({"cam", "porch"});
  second->Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return Partials("porch").size() == 1; }))
      << "the device added by the reload records nothing";

  const auto stopping = std::chrono::steady_clock::now();
  second->Signal(SIGTERM);
  const auto result = second->Wait(std::chrono::seconds(10));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_LT(seconds, 2.0) << "closing segments and logging out took too long";
  EXPECT_NE(result.err.find("recovered " + (folder_ / "out/cam/") + killed.begin()->first),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("reload: 2 devices, 1 added, 0 restarted, 0 removed"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find(kPassword), std::string::npos);

  // Nothing is left half-written; every segment, the recovered one first, reads whole.
  EXPECT_TRUE(Partials("cam").empty());
  EXPECT_TRUE(Partials("porch").empty());
  const auto segments = ReadSegments("cam", folder_ / "out");
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments.front().entry.file, recoveredName);
  EXPECT_GT(segments.front().entry.frames, 0u);
  // The docs promise that a kill loses at most about the last second.
  EXPECT_GT(segments.front().entry.lastMicros, killedMicros - 1000000);
  CheckSegments(segments, false);
  CheckSegments(ReadSegments("porch", folder_ / "out"), true);
}

TEST_F(ProgramTest, RefusesABadConfigurationNamingLineAndKey) {
  const std::string config = folder_.Write("bad.toml",
                                           "output_dir = \"/tmp\"\n[[device]]\nname = \"x\"\n"
                                           "host = \"h\"\nport = 1\npassword = \"hunter2\"\n");
  auto program = Run(config);
  const auto result = program->Wait(std::chrono::seconds(10));
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find(config + ":6: device[0].password: passwords are not taken"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("hunter2"), std::string::npos);
}

// Under systemd (Type=notify) the recorder says when it is ready, keeps the watchdog fed and
// says when it stops; the test stands in for systemd's notification socket.
TEST_F(ProgramTest, NotifiesReadinessWatchdogAndStopping) {
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder_ / "notify";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval wait{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  auto receive = [socket] {
    char text[4096];
    const ssize_t got = ::recv(socket, text, sizeof text, 0);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
  };

  cli::test::CliProcess program({RECORDER_PROGRAM, "--config", WriteConfig({"cam"})},
                                {{"NOTIFY_SOCKET", path}, {"WATCHDOG_USEC", "200000"}});
  const std::string ready = receive();
  EXPECT_EQ(ready.rfind("READY=1\nSTATUS=", 0), 0u) << ready;
  EXPECT_EQ(receive().rfind("WATCHDOG=1", 0), 0u);
  program.Signal(SIGTERM);
  std::string message;
  while ((message = receive()).rfind("WATCHDOG=1", 0) == 0) {
  }
  EXPECT_EQ(message, "STOPPING=1");
  EXPECT_EQ(program.Wait(std::chrono::seconds(10)).exitCode, 0);
  ::close(socket);
}

}  // namespace
}  // namespace netsession::recorder::test
