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
  // Segment files, with or without the ones being written.
  uint64_t ClosedBytesOnDisk(bool withOpen = false) const {
    uint64_t bytes = 0;
    // The recorder goes on meanwhile: a file that retention deletes under the walk counts 0.
    std::error_code error;
    for (const auto& file : fs::recursive_directory_iterator(folder_.path(), error)) {
      const std::string name = file.path().filename().string();
      if (file.is_regular_file(error) && (withOpen || !IsPartialName(name)) &&
          name != kIndexFileName) {
        const uintmax_t size = file.file_size(error);
        if (!error) bytes += size;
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
  const RecorderStatus recording = recorder.Status();
  // Stopped before the segments are read, so that retention deletes none under the reader.
  recorder.Stop();
  for (const char* device : {"a", "b"}) {
    const auto segments = ReadSegments(device);
    EXPECT_FALSE(segments.empty()) << device;
    EXPECT_LT(segments.size(), Find(recording, device)->segmentsClosed) << device;
  }
}

// A device whose segment stays open for long grows beside others that close theirs: what is
// being written counts towards the total too, so the disk holds the limit, not the limit
// and every open segment on top.
TEST_F(RetentionTest, TheTotalLimitCountsTheSegmentsBeingWritten) {
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  devsim::Options large = StreamingOptions();
  large.streams.videoPayloadSize = 15000;  // 750 kB/s
  DeviceConfig open = Device("open", AddSimulator(large).Port());
  open.segments.maxSeconds = 60;
  open.segments.hardCapSeconds = 120;
  RecorderConfig config = Config({Device("a", port), Device("b", port), open});
  config.retention.maxTotalBytes = 400000;
  auto& recorder = StartRecorder(config);
  // With the open segment alone above the limit, each pass deletes every closed segment: the
  // closed ones fall to what a second of recording closes. Counting closed ones only, they
  // would stay near the limit.
  uint64_t closed = 0;
  EXPECT_TRUE(recorder.WaitFor(
      [&](const RecorderStatus& status) {
        uint64_t writing = 0;
        for (const auto& device : status.devices) writing += device.openSegmentBytes;
        closed = status.diskBytes - writing;
        return Find(status, "open")->openSegmentBytes > 2 * config.retention.maxTotalBytes &&
               closed < config.retention.maxTotalBytes / 2;
      },
      30000))
      << closed << " bytes of closed segments";
  recorder.Stop();
}

TEST_F(RetentionTest, DeletesSegmentsOlderThanTheAgeLimit) {
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  RecorderConfig config = Config({Device("a", port)});
  config.retention.maxAgeSeconds = 1;
  auto& recorder = StartRecorder(config);
  // Retention runs once a second: wait until it has deleted some, however slow the machine.
  const std::string index = folder_.path() + "/a/" + kIndexFileName;
  ASSERT_TRUE(recorder.WaitFor(
      [&](const RecorderStatus& status) {
        const uint64_t closed = Find(status, "a")->segmentsClosed;
        return closed >= 6 && ReadIndex(index).size() < closed;
      },
      10000));
  const int64_t now = recorder.Status().takenMicros;
  // Stopped before the segments are read, so that retention deletes none under the reader.
  recorder.Stop();
  // At most the age limit, a retention period and a segment's length behind.
  for (const auto& segment : ReadSegments("a")) {
    EXPECT_GE(segment.entry.lastMicros, now - 3500000) << segment.entry.file;
  }
  // Each pass that deleted says so in one line, with what it deleted.
  size_t passes = 0;
  for (const auto& line : recorder.Log()) {
    passes += line.rfind("retention: deleted ", 0) == 0 &&
              line.find(" by age, ") != std::string::npos &&
              line.find(" bytes") != std::string::npos;
  }
  EXPECT_GE(passes, 1u) << ::testing::PrintToString(recorder.Log());
}

}  // namespace
}  // namespace netsession::recorder::test
