// Replay of a recording: its messages come back byte for byte, in order, after the login.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "protocol/format.h"
#include "simulator_fixture.h"
#include "temp_path.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

Bytes Video(uint32_t groupId, size_t payloadSize) {
  Bytes message(48 + payloadSize, 0);
  format::PutCommonHeader(message.data(), format::kMagicVide, 48,
                          static_cast<uint32_t>(payloadSize));
  wire::Put32(message.data() + format::kVideoOffGroupId, groupId);
  for (size_t i = 48; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i + groupId);
  return message;
}

Bytes Prefix(const Bytes& message, size_t size) {
  return Bytes(message.begin(), message.begin() + static_cast<long>(size));
}

Bytes Unknown() {
  Bytes message(24, 0x33);
  format::PutCommonHeader(message.data(), wire::FourCC("ZZZZ"), 16, 8);
  return message;
}

class ReplayTest : public SimulatorTest {
 protected:
  std::string WriteRecording(const std::vector<Bytes>& messages, const Bytes& tail = {}) {
    const std::string path = TempPath("devsim_recording.bin");
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (const Bytes& m : messages)
      file.write(reinterpret_cast<const char*>(m.data()), static_cast<std::streamsize>(m.size()));
    file.write(reinterpret_cast<const char*>(tail.data()),
               static_cast<std::streamsize>(tail.size()));
    return path;
  }
};

TEST_F(ReplayTest, SendsTheRecordedMessagesInOrder) {
  const std::vector<Bytes> recording = {ControlMessage(format::kCmdEvent, {0x41, 0, 0, 0}),
                                        Video(7, 500),
                                        Video(7, 90),
                                        TalkMessage(3, Bytes(40, 9)),
                                        Unknown(),
                                        Video(8, 2000)};
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "once");
    devsim::Options options = BaseOptions();
    options.streams.videoFps = 100;  // replaced by the recording
    options.replay.file = WriteRecording(recording);
    options.replay.intervalMs = 2;
    options.replay.loop = loop;
    StartSimulator(options);
    RawClient client;
    LogIn(client);
    const size_t rounds = loop ? 3 : 1;
    Bytes message;
    for (size_t i = 0; i < rounds * recording.size(); ++i) {
      ASSERT_EQ(client.Read(message), ReadEnd::kMessage) << "message " << i;
      EXPECT_EQ(message, recording[i % recording.size()]) << "message " << i;
    }
    if (!loop) {
      EXPECT_EQ(client.Read(message, 200), ReadEnd::kTimeout) << "nothing after the end";
    }
    // Keep-alives are still answered during and after a replay.
    ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
    EXPECT_TRUE(client.ReadUntil(format::kMagicCtrl, format::kCmdAck).has_value());
    simulator_->Stop();
  }
}

TEST_F(ReplayTest, ABadRecordingDoesNotStart) {
  const struct {
    const char* name;
    std::vector<Bytes> messages;
    Bytes tail;
  } cases[] = {
      {"cut short", {Video(1, 100)}, Prefix(Video(2, 100), 60)},
      {"impossible length", {Video(1, 100)}, Bytes(16, 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options options = BaseOptions();
    options.replay.file = WriteRecording(c.messages, c.tail);
    devsim::Simulator simulator(options);
    EXPECT_FALSE(simulator.Start());
  }
  devsim::Options missing = BaseOptions();
  missing.replay.file = ::testing::TempDir() + "no/such/recording";
  devsim::Simulator simulator(missing);
  EXPECT_FALSE(simulator.Start());
  const auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("cannot start") != std::string::npos;
  }));
}

}  // namespace
}  // namespace devsim_test
