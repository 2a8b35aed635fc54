// Retention while recording: the oldest closed segments go, the open ones stay.
#include <gtest/gtest.h>

#include <filesystem>

#include "recorder_fixture.h"
#include "segment_names.h"

namespace netsession::recorder::test {
namespace {

namespace fs = std::filesystem;

class RetentionTest : public RecorderTest {
 protected:
  uint64_t ClosedBytesOnDisk() const {
    uint64_t bytes = 0;
    for (const auto& file : fs::recursive_directory_iterator(folder_.path())) {
      const std::string name = file.path().filename().string();
      if (file.is_regular_file() && !IsPartialName(name) && name != kIndexFileName) {
        bytes += file.file_size();
      }
    }
    return bytes;
  }
};

TEST_F(RetentionTest, KeepsTheTotalOfClosedSegmentsWithinItsLimit) {
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  RecorderConfig config = Config({Device("a", port), Device("b", port)});
  config.retention.maxTotalBytes = 400000;  // about two segments of each device
  auto& recorder = StartRecorder(config);
  ASSERT_TRUE(recorder.WaitFor(
      [](const RecorderStatus& status) {
        return Find(status, "a")->segmentsClosed >= 6 && Find(status, "b")->segmentsClosed >= 6;
      },
      10000));
  // Retention runs once a second: give it its turn, then look while both still record.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_LE(ClosedBytesOnDisk(), config.retention.maxTotalBytes + 200000);
  for (const char* device : {"a", "b"}) {
    const auto segments = ReadSegments(device);
    EXPECT_FALSE(segments.empty()) << device;
    EXPECT_LT(segments.size(), Find(recorder.Status(), device)->segmentsClosed) << device;
  }
}

TEST_F(RetentionTest, DeletesSegmentsOlderThanTheAgeLimit) {
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  RecorderConfig config = Config({Device("a", port)});
  config.retention.maxAgeSeconds = 1;
  auto& recorder = StartRecorder(config);
  ASSERT_TRUE(recorder.WaitFor(
      [](const RecorderStatus& status) { return Find(status, "a")->segmentsClosed >= 6; }, 10000));
  const int64_t now = recorder.Status().takenMicros;
  const auto segments = ReadSegments("a");
  EXPECT_LT(segments.size(), Find(recorder.Status(), "a")->segmentsClosed);
  for (const auto& segment : segments) {
    EXPECT_GE(segment.entry.lastMicros, now - 2500000) << segment.entry.file;
  }
}

}  // namespace
}  // namespace netsession::recorder::test
