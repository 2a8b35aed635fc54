#include "message_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "netsession.h"
#include "protocol/format.h"
#include "protocol/wire.h"

namespace netsession::cli {
namespace {

// A session record with a message placed in its receive buffer as the library leaves it.
class ReceivedMessageTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Place(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
    std::vector<uint8_t> message(headerLength + payloadLength);
    format::PutCommonHeader(message.data(), magic, headerLength, payloadLength);
    for (size_t i = format::kCommonHeaderLength; i < message.size(); ++i) {
      message[i] = static_cast<uint8_t>(i * 7);
    }
    std::copy(message.begin(), message.end(), session_->rxBuffer);
    // Bytes of an earlier, longer message stay behind it and must not be recorded.
    std::fill(session_->rxBuffer + message.size(), session_->rxBuffer + message.size() + 64, 0xEE);
    return message;
  }

  static std::vector<uint8_t> Bytes(std::span<const uint8_t> span) {
    return {span.begin(), span.end()};
  }

  std::unique_ptr<NetSession> session_ = std::make_unique<NetSession>();
};

TEST_F(ReceivedMessageTest, EveryOnlineMessageEventGivesTheWholeMessage) {
  struct Case {
    uint32_t code;
    uint32_t magic;
    uint32_t headerLength;
    uint32_t payloadLength;
  };
  const Case cases[] = {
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

TEST_F(ReceivedMessageTest, LoginRepliesAndConnectionEventsGiveNothing) {
  Place(format::kMagicCtrl, 20, format::kDeviceInfoSize);
  for (const uint32_t code :
       {EVENT_NONE, EVENT_LOGIN_OK, EVENT_LOGIN_OK_NO_TALK, EVENT_LOGIN_BUSY, EVENT_LOGIN_DENIED,
        EVENT_CONNECT_FAILED, EVENT_TIMEOUT, EVENT_DISCONNECTED}) {
    EXPECT_TRUE(ReceivedMessage(*session_, code).empty()) << std::hex << code;
  }
}

TEST_F(ReceivedMessageTest, ImpossibleLengthsGiveNothing) {
  Place(format::kMagicVide, 48, 16);
  wire::Put32(session_->rxBuffer + format::kOffPayloadLength, format::kMaxMessageLength);
  EXPECT_TRUE(ReceivedMessage(*session_, EVENT_VIDEO).empty());
  wire::Put32(session_->rxBuffer + format::kOffHeaderLength, 0xFFFFFFF0u);
  wire::Put32(session_->rxBuffer + format::kOffPayloadLength, 0x20u);  // wraps in 32 bits
  EXPECT_TRUE(ReceivedMessage(*session_, EVENT_VIDEO).empty());
  wire::Put32(session_->rxBuffer + format::kOffHeaderLength, 4);
  wire::Put32(session_->rxBuffer + format::kOffPayloadLength, 0);
  EXPECT_TRUE(ReceivedMessage(*session_, EVENT_VIDEO).empty());
}

TEST(MessageRecorder, WritesMessagesBackToBack) {
  char pattern[] = "/tmp/netsession-cli-record-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string error;
  auto recorder = MessageRecorder::Open(pattern, &error);
  ASSERT_NE(recorder, nullptr) << error;
  const std::vector<uint8_t> first = {1, 2, 3};
  const std::vector<uint8_t> second(70000, 9);
  EXPECT_TRUE(recorder->Write(first));
  EXPECT_TRUE(recorder->Write({}));  // nothing to record is not a message
  EXPECT_TRUE(recorder->Write(second));
  EXPECT_TRUE(recorder->Finish(&error)) << error;
  EXPECT_EQ(recorder->messages(), 2u);
  EXPECT_EQ(recorder->bytes(), first.size() + second.size());
  std::ifstream file(pattern, std::ios::binary);
  const std::vector<uint8_t> contents{std::istreambuf_iterator<char>(file), {}};
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(contents, expected);
  std::remove(pattern);
}

TEST(MessageRecorder, AFileThatCannotBeCreatedIsAnError) {
  std::string error;
  EXPECT_EQ(MessageRecorder::Open("/nonexistent-dir/record.bin", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent-dir/record.bin"), std::string::npos);
}

}  // namespace
}  // namespace netsession::cli
