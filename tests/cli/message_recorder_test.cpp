/*
 * Checks how a received message is picked out of the session and written to a file that
 * recording::Reader can read back. Place puts a made-up message behind lastMessage,
 * ReceivedMessage gives its bytes for events that carry one and nothing for the others, and
 * MessageRecorder::Write stores those bytes with their time. A recorder is opened with a header,
 * written to in event order and finished before the file is read.
 */
#include "message_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "netsession.h"
#include "recording/reader.h"
#include "wire/format.h"

namespace netsession::cli {
namespace {

// A session record whose lastMessage points at a message, as the library leaves it after an
// event; the receive buffer holds other bytes, which must not be recorded.
class ReceivedMessageTest : public ::testing::Test {
 protected:
  // Makes a message of headerLength + payloadLength bytes the session's last one and returns a
  // copy to compare with. The session holds a raw pointer into message_, so a span taken from it
  // must not be used after the next call, which may reallocate the buffer.
  std::vector<uint8_t> Place(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
    message_.assign(headerLength + payloadLength, 0);
    format::PutCommonHeader(message_.data(), magic, headerLength, payloadLength);
    // Each byte after the common header depends on its index, so a copy shifted by a few bytes
    // differs; index 40 gives 280, stored as 24.
    for (size_t i = format::kCommonHeaderLength; i < message_.size(); ++i) {
      message_[i] = static_cast<uint8_t>(i * 7);
    }
    std::fill(std::begin(session_->rxBuffer), std::begin(session_->rxBuffer) + 64, 0xEE);
    session_->lastMessage = message_.data();
    session_->lastMessageLength = static_cast<int32_t>(message_.size());
    return message_;
  }

  // std::span has no operator==, so the bytes are copied into a vector for EXPECT_EQ.
  static std::vector<uint8_t> Bytes(std::span<const uint8_t> span) {
    return {span.begin(), span.end()};
  }

  std::unique_ptr<NetSession> session_ = std::make_unique<NetSession>();
  std::vector<uint8_t> message_;
};

TEST_F(ReceivedMessageTest, EveryMessageEventGivesTheWholeMessage) {
  struct Case {
    uint32_t code;
    uint32_t magic;
    uint32_t headerLength;
    uint32_t payloadLength;
  };
  // Some codes carry flag bits, which must not hide the kind of event. A payload of 0 leaves the
  // header alone as the whole message.
  const Case cases[] = {
      {EVENT_LOGIN_OK, format::kMagicCtrl, 20, format::kDeviceInfoSize},
      {EVENT_LOGIN_OK_NO_TALK, format::kMagicCtrl, 20, format::kDeviceInfoSize},
      {EVENT_LOGIN_BUSY, format::kMagicCtrl, 20, 4},
      {EVENT_LOGIN_DENIED, format::kMagicCtrl, 20, 4},
      {EVENT_VIDEO | VIDEO_PARAM1_CHANGED, format::kMagicVide, 56, 4000},
      {EVENT_VIDEO, format::kMagicVide, 48, 0},
      {EVENT_AUDIO, format::kMagicAudi, 36, 320},
      {EVENT_ACK, format::kMagicCtrl, 20, 0},
      {EVENT_EVNT | STATUS_TOGGLED, format::kMagicCtrl, 20, 4},
      {EVENT_CTRL, format::kMagicCtrl, 20, 5100},
      {EVENT_STYP, format::kMagicCtrl, 20, 1},
      {EVENT_EVBE, format::kMagicCtrl, 20, 0},
      {EVENT_EVEN, format::kMagicCtrl, 20, 0},
  };
  for (const auto& c : cases) {
    const auto message = Place(c.magic, c.headerLength, c.payloadLength);
    EXPECT_EQ(Bytes(ReceivedMessage(*session_, c.code)), message) << std::hex << c.code;
  }
}

TEST_F(ReceivedMessageTest, EventsWithoutAMessageGiveNothing) {
  Place(format::kMagicVide, 48, 100);  // left from an earlier event
  // The video message is still in place, so the empty result has to come from the event code.
  for (const uint32_t code :
       {EVENT_NONE, EVENT_CONNECT_FAILED, EVENT_TIMEOUT, EVENT_DISCONNECTED}) {
    EXPECT_TRUE(ReceivedMessage(*session_, code).empty()) << std::hex << code;
  }
  // The reverse case: the code belongs to a message event, but the session holds no message.
  session_->lastMessage = nullptr;
  session_->lastMessageLength = 0;
  EXPECT_TRUE(ReceivedMessage(*session_, EVENT_VIDEO).empty());
}

class MessageRecorderTest : public ReceivedMessageTest {
 protected:
  // Removing a file that does not exist only returns false, so a test that stopped before creating
  // it does not fail here.
  void TearDown() override { std::filesystem::remove(path_); }

  static recording::Header RunHeader() {
    Options options;
    options.host = "192.0.2.7";
    options.port = 7000;
    options.user = "viewer";
    return RecordingHeader(options);
  }

  // The process id keeps test processes that run at the same time from sharing a file.
  const std::string path_ = ::testing::TempDir() + "cli_record_" + std::to_string(getpid());
};

TEST_F(MessageRecorderTest, WritesEachMessageWithItsTimeAfterAHeaderWithTheLoginBlock) {
  std::string error;
  auto recorder = MessageRecorder::Open(path_, RunHeader(), &error);
  ASSERT_NE(recorder, nullptr) << error;
  const auto login = Place(format::kMagicCtrl, 20, format::kDeviceInfoSize);
  // The login block is filled in after Open, so the header in the file has to be completed from
  // the session and not only from what Open was given.
  session_->deviceInfo[0] = 'M';
  session_->deviceInfo[105] = 0x5A;
  EXPECT_TRUE(recorder->Write(*session_, EVENT_LOGIN_OK, 1000));
  EXPECT_TRUE(recorder->Write(*session_, EVENT_NONE, 1500));  // no message: nothing recorded
  // This overwrites message_; the login message survives only in the copy held by login.
  const auto video = Place(format::kMagicVide, 48, 70000);
  EXPECT_TRUE(recorder->Write(*session_, EVENT_VIDEO, 2000));
  EXPECT_TRUE(recorder->Finish(&error)) << error;
  EXPECT_EQ(recorder->messages(), 2u);
  // Headers count too: the video message adds 48 + 70000 = 70048 bytes.
  EXPECT_EQ(recorder->bytes(), login.size() + video.size());

  auto reader = recording::Reader::Open(path_, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->header().host, "192.0.2.7");
  EXPECT_EQ(reader->header().port, 7000);
  EXPECT_EQ(reader->header().user, "viewer");
  EXPECT_EQ(reader->header().deviceName, "192.0.2.7:7000");
  // The bound tells the unit apart, as a current time in milliseconds would be a thousand times
  // smaller.
  EXPECT_GT(reader->header().createdMicros, 1'700'000'000'000'000);
  EXPECT_EQ(reader->header().deviceInfo[0], 'M');
  EXPECT_EQ(reader->header().deviceInfo[105], 0x5A);
  recording::Record record;
  ASSERT_EQ(reader->Next(record), recording::ReadStatus::kRecord);
  EXPECT_EQ(record.receivedMicros, 1000);
  EXPECT_EQ(Bytes(record.message), login);
  ASSERT_EQ(reader->Next(record), recording::ReadStatus::kRecord);
  EXPECT_EQ(record.receivedMicros, 2000);
  EXPECT_EQ(Bytes(record.message), video);
  // The end right after two records also shows that EVENT_NONE left no empty record between them.
  EXPECT_EQ(reader->Next(record), recording::ReadStatus::kEnd);
}

TEST_F(MessageRecorderTest, ARunWithoutMessagesLeavesAnEmptyRecording) {
  std::string error;
  auto recorder = MessageRecorder::Open(path_, RunHeader(), &error);
  ASSERT_NE(recorder, nullptr) << error;
  EXPECT_TRUE(recorder->Finish(&error)) << error;
  auto reader = recording::Reader::Open(path_, &error);
  ASSERT_NE(reader, nullptr) << error;
  recording::Record record;
  // The header alone makes a readable file, whose first Next reports the end and not an error.
  EXPECT_EQ(reader->Next(record), recording::ReadStatus::kEnd);
}

TEST(MessageRecorder, AFileThatCannotBeCreatedIsAnError) {
  std::string error;
  EXPECT_EQ(MessageRecorder::Open("/nonexistent-dir/record.nsrec", {}, &error), nullptr);
  EXPECT_NE(error.find("/nonexistent-dir/record.nsrec"), std::string::npos);
}

}  // namespace
}  // namespace netsession::cli
