// One device's recording decisions, driven event by event with no network: a session record
// stands in for the library, carrying each message as the library would after Process.
#include "device_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "messages.h"
#include "recorder_fixture.h"
#include "recording/record.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

class DeviceRecorderTest : public RecorderTest {
 protected:
  // Hands the device one video message of frame `number`, as Process would report it.
  void Video(DeviceRecorder& device, uint32_t number) {
    devsim::VideoFrame frame;
    frame.frameNumber = number;
    frame.groupId = number / kFramesPerGroup + 1;
    frame.firstOfGroup = number % kFramesPerGroup == 0;
    frame.payloadSize = 10000;  // six to a block
    message_.clear();
    devsim::AppendVideo(message_, devsim::Profile{}, frame);
    NetSession* session = device.session();
    session->lastMessage = message_.data();
    session->lastMessageLength = static_cast<int32_t>(message_.size());
    session->videoGroupId = frame.groupId;
    ++clockMicros_;
    device.OnEvent(EVENT_VIDEO, clockMicros_, 1000 + static_cast<int64_t>(clockMicros_));
  }

  // The end of a loop turn, late enough that the lane hands every block over.
  void Turn(Storage& storage) {
    turnMicros_ += 1000000;
    storage.lane(0).EndTurn(turnMicros_);
  }

  devsim::Bytes message_;
  uint64_t clockMicros_ = 0;
  uint64_t turnMicros_ = 0;
};

// A queue too small for the disk's pace: the frame that does not fit is dropped whole with
// the rest of its group, and recording goes on at the next group start.
TEST_F(DeviceRecorderTest, AFullQueueDropsWholeFramesUntilTheNextGroupStart) {
  Storage storage(folder_.path(), {}, 64 << 20, 1, [](std::string_view) {});
  DeviceConfig config = Device("cam", 1);
  config.segments.maxSeconds = 3600;
  config.segments.hardCapSeconds = 7200;
  auto device =
      DeviceRecorder::Create(config, storage.lane(0), kBlockBytes, [](std::string_view) {});
  ASSERT_TRUE(device);
  device->OnEvent(EVENT_LOGIN_OK, 0, 0);
  for (uint32_t number = 0; number < kFramesPerGroup; ++number) Video(*device, number);
  ASSERT_EQ(kBlockBytes / recording::RecordSize(message_.size()), 6u);
  storage.Start();  // the disk catches up, and now keeps up frame by frame
  Turn(storage);
  uint64_t written = 6;
  ASSERT_TRUE(WaitUntil([&] { return device->Snapshot(0).framesWritten == written; }));
  for (uint32_t number = kFramesPerGroup; number < 3 * kFramesPerGroup; ++number) {
    Video(*device, number);
    Turn(storage);
    ++written;
    ASSERT_TRUE(WaitUntil([&] { return device->Snapshot(0).framesWritten == written; }));
  }
  device->CloseSegment();
  storage.Stop();
  const DeviceStatus status = device->Snapshot(0);
  EXPECT_EQ(status.framesReceived, 3 * kFramesPerGroup);
  EXPECT_EQ(status.framesDroppedQueue, 1u);
  EXPECT_EQ(status.framesSkipped, kFramesPerGroup - 6 - 1);
  EXPECT_EQ(status.framesWritten, 6 + 2 * kFramesPerGroup);

  const auto segments = ReadSegments("cam");
  ASSERT_EQ(segments.size(), 1u);
  std::vector<uint32_t> numbers;
  for (const auto& record : segments[0].records) numbers.push_back(FrameNumber(record.message));
  std::vector<uint32_t> expected = {0, 1, 2, 3, 4, 5};
  for (uint32_t n = kFramesPerGroup; n < 3 * kFramesPerGroup; ++n) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
}

}  // namespace
}  // namespace netsession::recorder::test
