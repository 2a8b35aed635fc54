// A disk that fills up while devices record: the devices stay online, the status shows the
// error, what was written stays whole, and recording resumes once there is room.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "recorder_fixture.h"
#include "segment_checks.h"
#include "small_disk.h"

namespace netsession::recorder::test {
namespace {

// Two devices recording onto a small disk, each with a closed segment, and then the disk filled
// until both show the error.
class DiskFullTest : public RecorderTest {
 protected:
  RecorderRunner& RecordUntilTheDiskIsFull() {
    RecordProperty("small_disk", disk_.kind());
    const uint16_t port = AddSimulator(StreamingOptions()).Port();
    RecorderConfig config = Config({Device("a", port), Device("b", port)});
    config.outputDir = disk_.path();
    auto& recorder = StartRecorder(config);
    EXPECT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
      return Find(status, "a")->segmentsClosed >= 1 && Find(status, "b")->segmentsClosed >= 1;
    }));
    disk_.Fill();
    EXPECT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
      return !Find(status, "a")->diskError.empty() && !Find(status, "b")->diskError.empty();
    })) << disk_.kind();
    return recorder;
  }

  SmallDisk disk_;
};

TEST_F(DiskFullTest, SessionsStayOnlineAndRecordingResumesWhenSpaceReturns) {
  auto& recorder = RecordUntilTheDiskIsFull();
  if (HasFailure()) return;
  const RecorderStatus full = recorder.Status();
  for (const auto& device : full.devices) EXPECT_TRUE(device.online) << device.name;
  EXPECT_NE(Find(full, "a")->diskError.find(std::strerror(disk_.fullError())), std::string::npos)
      << Find(full, "a")->diskError;

  disk_.Free();
  ASSERT_TRUE(recorder.WaitFor(
      [&](const RecorderStatus& status) {
        return Find(status, "a")->diskError.empty() && Find(status, "b")->diskError.empty() &&
               Find(status, "a")->segmentsClosed > Find(full, "a")->segmentsClosed + 1;
      },
      10000))
      << ::testing::PrintToString(recorder.Log());
  recorder.Stop();

  const RecorderStatus stopped = recorder.Status();
  for (const auto& device : stopped.devices) {
    SCOPED_TRACE(device.name);
    EXPECT_EQ(device.reconnects, 0u);
    const uint64_t frames = CheckSegments(ReadSegments(device.name, disk_.path()), false);
    EXPECT_EQ(frames, device.framesWritten);
    EXPECT_GT(device.framesDroppedDisk + device.framesSkipped, 0u);
    EXPECT_EQ(device.framesReceived, device.framesWritten + device.framesDroppedDisk +
                                         device.framesDroppedQueue + device.framesSkipped);
  }
}

// A full disk lasting several retries: no file is left behind by the attempts, and the log
// holds one line when the trouble starts and one when it ends, for each device.
TEST_F(DiskFullTest, RetriesLeaveNoFilesAndTheLogOneLineEachWay) {
  auto& recorder = RecordUntilTheDiskIsFull();
  if (HasFailure()) return;
  // Three retry periods of two seconds: about 300 frames at 50 a second are not recorded.
  const uint64_t skipped = Find(recorder.Status(), "a")->framesSkipped;
  ASSERT_TRUE(recorder.WaitFor(
      [&](const RecorderStatus& status) {
        return Find(status, "a")->framesSkipped > skipped + 300;
      },
      15000));
  disk_.Free();
  auto count = [&](const std::string& device, const std::string& start, const char* end) {
    size_t lines = 0;
    for (const auto& line : recorder.Log()) {
      lines += line.rfind("device " + device + ": " + start, 0) == 0 &&
               line.find(end) != std::string::npos;
    }
    return lines;
  };
  // The end is told once records have reached the disk for a few seconds.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return count("a", "recording again, in ", " frames not recorded") > 0 &&
               count("b", "recording again, in ", " frames not recorded") > 0;
      },
      20000))
      << ::testing::PrintToString(recorder.Log());
  recorder.Stop();

  for (const char* device : {"a", "b"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(count(device, "cannot record: ", ""), 1u) << ::testing::PrintToString(recorder.Log());
    EXPECT_EQ(count(device, "recording again, in ", " frames not recorded"), 1u);
    // Every file of the folder is its index or a closed segment the index names, whole.
    const auto segments = ReadSegments(device, disk_.path());
    std::set<std::string> named{kIndexFileName};
    for (const auto& segment : segments) named.insert(segment.entry.file);
    for (const auto& file : std::filesystem::directory_iterator(disk_.path() + "/" + device)) {
      EXPECT_EQ(named.count(file.path().filename().string()), 1u) << file.path();
    }
    CheckSegments(segments, false);
  }
}

}  // namespace
}  // namespace netsession::recorder::test
