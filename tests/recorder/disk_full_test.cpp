// A disk that fills up while devices record: the devices stay online, the status shows the
// error, what was written stays whole, and recording resumes once there is room.
#include <gtest/gtest.h>

#include "recorder_fixture.h"
#include "segment_checks.h"
#include "small_disk.h"

namespace netsession::recorder::test {
namespace {

class DiskFullTest : public RecorderTest {};

TEST_F(DiskFullTest, SessionsStayOnlineAndRecordingResumesWhenSpaceReturns) {
  SmallDisk disk;
  RecordProperty("small_disk", disk.kind());
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  RecorderConfig config = Config({Device("a", port), Device("b", port)});
  config.outputDir = disk.path();
  auto& recorder = StartRecorder(config);
  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
    return Find(status, "a")->segmentsClosed >= 1 && Find(status, "b")->segmentsClosed >= 1;
  }));

  disk.Fill();
  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
    return !Find(status, "a")->diskError.empty() && !Find(status, "b")->diskError.empty();
  })) << disk.kind();
  const RecorderStatus full = recorder.Status();
  for (const auto& device : full.devices) EXPECT_TRUE(device.online) << device.name;
  EXPECT_NE(Find(full, "a")->diskError.find(std::strerror(disk.fullError())), std::string::npos)
      << Find(full, "a")->diskError;

  disk.Free();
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
    const uint64_t frames = CheckSegments(ReadSegments(device.name, disk.path()), false);
    EXPECT_EQ(frames, device.framesWritten);
    EXPECT_GT(device.framesDroppedDisk + device.framesSkipped, 0u);
    EXPECT_EQ(device.framesReceived, device.framesWritten + device.framesDroppedDisk +
                                         device.framesDroppedQueue + device.framesSkipped);
  }
}

}  // namespace
}  // namespace netsession::recorder::test
