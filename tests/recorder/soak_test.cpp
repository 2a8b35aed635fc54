// The soak behind `make soak`: 200 simulated devices at the default stream recorded on one
// loop thread for 60 s, with every video frame accounted for, written or counted as dropped,
// and every segment read back whole. Not part of the default test run; RECORDER_SOAK_DEVICES and
// RECORDER_SOAK_SECONDS change its size.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "recorder_fixture.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

constexpr int kDevicesPerSimulator = 50;

int Setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class SoakTest : public RecorderTest {};

TEST_F(SoakTest, RecordsEveryDeviceForAMinuteWithEveryFrameAccountedFor) {
  const int deviceCount = Setting("RECORDER_SOAK_DEVICES", 200);
  const int seconds = Setting("RECORDER_SOAK_SECONDS", 60);
  // The default stream, as a site sees it: 25 frames/s in groups of 25, a 16,000-byte first
  // frame and 4,000-byte frames after it, audio every 40 ms.
  devsim::Options options = StreamingOptions();
  options.streams = devsim::Streams{};
  options.streams.staggered = true;
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < deviceCount; ++i) {
    if (i % kDevicesPerSimulator == 0) AddSimulator(options);
    DeviceConfig device = Device("cam-" + std::to_string(i), simulators_.back()->Port());
    device.segments.maxSeconds = 10;
    device.segments.hardCapSeconds = 20;
    devices.push_back(device);
  }
  auto& recorder = StartRecorder(Config(devices));
  ASSERT_TRUE(recorder.WaitFor(
      [&](const RecorderStatus& status) {
        for (const auto& device : status.devices) {
          if (!device.online) return false;
        }
        return true;
      },
      20000))
      << "not every device came online";
  const double cpuBefore = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = CpuSeconds() - cpuBefore;
  EXPECT_LT(recorder.Stop(), 2.0);

  uint64_t received = 0, written = 0, dropped = 0, skipped = 0, onDisk = 0;
  for (const auto& device : recorder.Status().devices) {
    SCOPED_TRACE(device.name);
    EXPECT_EQ(device.reconnects, 0u);
    EXPECT_EQ(device.framesReceived, device.framesWritten + device.framesDroppedQueue +
                                         device.framesDroppedDisk + device.framesSkipped);
    onDisk += CheckSegments(ReadSegments(device.name), device.framesSkipped == 0,
                            options.streams.framesPerGroup);
    received += device.framesReceived;
    written += device.framesWritten;
    dropped += device.framesDroppedQueue + device.framesDroppedDisk;
    skipped += device.framesSkipped;
  }
  EXPECT_EQ(onDisk, written);
  // About 25 frames a second from each device reached the recorder.
  EXPECT_GT(received, static_cast<uint64_t>(deviceCount) * seconds * 25 * 9 / 10);
  std::printf(
      "soak: %d devices for %d s: %llu frames received, %llu written, %llu dropped, "
      "%llu skipped; %.1f s of CPU in the process (simulators included), %.1f %% of a core\n",
      deviceCount, seconds, static_cast<unsigned long long>(received),
      static_cast<unsigned long long>(written), static_cast<unsigned long long>(dropped),
      static_cast<unsigned long long>(skipped), cpu, 100 * cpu / seconds);
}

}  // namespace
}  // namespace netsession::recorder::test
