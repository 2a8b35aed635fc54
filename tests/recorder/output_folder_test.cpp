// An output folder that goes wrong under a running recorder: a device folder that cannot be
// used pauses that device alone, and the others record on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "recorder_fixture.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

class OutputFolderTest : public RecorderTest {};

// A device folder that is a symbolic link to itself: every look at it fails with ELOOP.
TEST_F(OutputFolderTest, ASymlinkLoopPausesOnlyItsDevice) {
  ASSERT_EQ(::symlink("loop", (folder_ / "loop").c_str()), 0);
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  auto& recorder = StartRecorder(Config({Device("loop", port), Device("fine", port)}));
  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
    return !Find(status, "loop")->diskError.empty() && Find(status, "fine")->segmentsClosed >= 2;
  })) << ::testing::PrintToString(recorder.Log());
  const RecorderStatus status = recorder.Status();
  EXPECT_TRUE(Find(status, "loop")->online);
  EXPECT_NE(Find(status, "loop")->diskError.find("cannot create " + folder_ / "loop"),
            std::string::npos)
      << Find(status, "loop")->diskError;
  recorder.Stop();
  EXPECT_EQ(CheckSegments(ReadSegments("fine"), true),
            Find(recorder.Status(), "fine")->framesWritten);
}

// The whole output folder deleted under the recorder: the log says the open segments went,
// not that they will be recovered; the folders come back with the next segments; and the
// disk use counts only what is on disk.
TEST_F(OutputFolderTest, AFolderDeletedWhileRecordingIsToldAndNoLongerCounted) {
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  DeviceConfig longer = Device("b", port);
  longer.segments.maxSeconds = 1.5;
  auto& recorder = StartRecorder(Config({Device("a", port), longer}));
  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
    return Find(status, "a")->segmentsClosed >= 3 && Find(status, "b")->segmentsClosed >= 1;
  }));
  std::error_code ignored;  // the recorder may be making a file under the walk
  std::filesystem::remove_all(folder_.path(), ignored);
  const RecorderStatus deleted = recorder.Status();
  ASSERT_TRUE(recorder.WaitFor(
      [&](const RecorderStatus& status) {
        return Find(status, "a")->segmentsClosed >= Find(deleted, "a")->segmentsClosed + 3 &&
               Find(status, "b")->segmentsClosed >= Find(deleted, "b")->segmentsClosed + 2;
      },
      15000))
      << ::testing::PrintToString(recorder.Log());
  // Once a second the counts drop what went: wait for the line that says so.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& line : recorder.Log()) {
      if (line.find("are no longer on disk, deleted from outside the recorder") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  })) << ::testing::PrintToString(recorder.Log());
  recorder.Stop();

  uint64_t onDisk = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder_.path())) {
    if (file.is_regular_file() && file.path().filename() != kIndexFileName) {
      onDisk += file.file_size();
    }
  }
  const RecorderStatus stopped = recorder.Status();
  EXPECT_EQ(stopped.diskBytes, onDisk);
  for (const auto& line : recorder.Log()) {
    EXPECT_EQ(line.find("recovered at the next start"), std::string::npos) << line;
  }
  for (const char* device : {"a", "b"}) {
    const auto segments = ReadSegments(device);
    EXPECT_FALSE(segments.empty()) << device;
    CheckSegments(segments, false);
  }
}

}  // namespace
}  // namespace netsession::recorder::test
