// Replay of a recording: its messages come back byte for byte, in order, after the login,
// at the pace they were recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "messages.h"
#include "recording/writer.h"
#include "simulator_fixture.h"
#include "temp_path.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;
namespace rec = netsession::recording;
using std::chrono::milliseconds;

// The payload depends on position and group: its first byte is 48 + 7 = 55 for group 7 and 56 for
// group 8. Frames that were swapped, shifted or mixed up therefore compare unequal.
Bytes Video(uint32_t groupId, size_t payloadSize) {
  Bytes message(48 + payloadSize, 0);
  format::PutCommonHeader(message.data(), format::kMagicVide, 48,
                          static_cast<uint32_t>(payloadSize));
  wire::Put32(message.data() + format::kVideoOffGroupId, groupId);
  for (size_t i = 48; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i + groupId);
  return message;
}

// A well-formed message, 16 bytes of header and 8 of payload, of a kind that the protocol helpers
// do not name. A replay has to pass it on untouched.
Bytes Unknown() {
  Bytes message(24, 0x33);
  format::PutCommonHeader(message.data(), wire::FourCC("ZZZZ"), 16, 8);
  return message;
}

Bytes LoginReply() {
  Bytes message;
  devsim::AppendLoginOk(message, devsim::Profile{}, {});
  return message;
}

// Adds the writing and timing of recordings to the simulator fixture. The tests share two file
// names, and removing one that was never written merely fails.
class ReplayTest : public SimulatorTest {
 protected:
  void TearDown() override {
    SimulatorTest::TearDown();
    std::remove(TempPath("devsim_recording.nsrec").c_str());
    std::remove(TempPath("devsim_bad_recording.nsrec").c_str());
  }

  // A recording of a login reply and then `messages`, `gapMicros` apart.
  std::string WriteRecording(const std::vector<Bytes>& messages, int64_t gapMicros) {
    const std::string path = TempPath("devsim_recording.nsrec");
    std::string error;
    const auto writer = rec::Writer::Create(path, rec::Header{}, &error);
    EXPECT_NE(writer, nullptr) << error;
    // The login reply is stamped with this time and each message with one gap more than the one
    // before. With a gap of 2000 the first message is at +2000 and the second at +4000.
    int64_t micros = 1'790'000'000'000'000;
    EXPECT_TRUE(writer->Append({micros, LoginReply()}));
    for (const Bytes& m : messages) EXPECT_TRUE(writer->Append({micros += gapMicros, m}));
    EXPECT_TRUE(writer->Close()) << writer->error();
    return path;
  }

  // Seconds from the login to the last of `count` replayed messages.
  double SecondsToReplay(const std::string& path, double speed, size_t count) {
    devsim::Options options = BaseOptions();
    options.replay.file = path;
    options.replay.speed = speed;
    StartSimulator(options);
    RawClient client;
    LogIn(client);
    // The clock starts once the login is complete on the client's side, slightly after the replay
    // may have begun, so the result can fall a little short of the recorded span.
    const auto start = std::chrono::steady_clock::now();
    Bytes message;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(client.Read(message, 5000), ReadEnd::kMessage) << "message " << i;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Stopping here lets a test call this again with another speed.
    simulator_->Stop();
    return took.count();
  }
};

TEST_F(ReplayTest, SendsTheRecordedMessagesInOrder) {
  // The mix covers control, video, talk audio and an unknown kind. Two frames share a group but
  // differ in size, and the last one opens a new group.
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
    options.replay.file = WriteRecording(recording, 2000);
    options.replay.loop = loop;
    StartSimulator(options);
    RawClient client;
    LogIn(client);
    // Three rounds are 18 messages, so the step from the last message back to the first is seen
    // twice.
    const size_t rounds = loop ? 3 : 1;
    Bytes message;
    // The recorded login reply stays out: the replaying device has sent its own.
    for (size_t i = 0; i < rounds * recording.size(); ++i) {
      ASSERT_EQ(client.Read(message), ReadEnd::kMessage) << "message " << i;
      EXPECT_EQ(message, recording[i % recording.size()]) << "message " << i;
    }
    if (!loop) {
      // 200 ms is a hundred times the recorded gap, so a replay that wrongly began again would be
      // noticed. A looping replay has no end to check.
      EXPECT_EQ(client.Read(message, 200), ReadEnd::kTimeout) << "nothing after the end";
    }
    // Keep-alives are still answered during and after a replay.
    ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
    // While looping, replayed messages may arrive ahead of the answer, and ReadUntil skips them.
    // The recording holds no keep-alive, so a match can only be the simulator's own answer.
    EXPECT_TRUE(client.ReadUntil(format::kMagicCtrl, format::kCmdAck).has_value());
    simulator_->Stop();
  }
}

TEST_F(ReplayTest, PacesByTheRecordedTimesAtTheGivenSpeed) {
  // Eleven messages 60 ms apart: 660 ms from the recorded login to the last one.
  const std::string path = WriteRecording(std::vector<Bytes>(11, Video(1, 100)), 60'000);
  const double atOne = SecondsToReplay(path, 1, 11);
  const double atThree = SecondsToReplay(path, 3, 11);
  // The nominal times are 0.66 s and 0.22 s. The lower bounds sit just below them because the
  // clock starts after the login, and the upper bound leaves a second or so for a slow machine.
  EXPECT_GE(atOne, 0.6);
  EXPECT_LT(atOne, 1.6);
  EXPECT_GE(atThree, 0.2);
  // Comparing with the first run instead of a fixed time tolerates a slow machine: if that took
  // 0.66 s, this one must stay below about 0.46 s.
  EXPECT_LT(atThree, atOne * 0.7) << "three times as fast is much faster";
}

TEST_F(ReplayTest, ABadRecordingDoesNotStart) {
  const std::string whole = WriteRecording({Video(1, 100), Video(2, 100)}, 1000);
  std::ifstream file(whole, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(file), {}};
  // Two messages back to back, with neither the recording's header nor its record framing around
  // them.
  Bytes raw = Video(1, 100);
  const Bytes second = Video(2, 100);
  raw.insert(raw.end(), second.begin(), second.end());
  const struct {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"torn last record", Bytes(bytes.begin(), bytes.end() - 5), "ends inside a record"},
      {"corrupt record",
       [&] {
         Bytes damaged = bytes;
         // One flipped bit leaves the file as long as before, so the damage has to be found by the
         // checksum and not by a missing end.
         damaged[damaged.size() - 30] ^= 1;
         return damaged;
       }(),
       "checksum"},
      {"raw messages of an older host", raw, "older netsession-cli --record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("devsim_bad_recording.nsrec");
    // Truncating matters because each case reuses the same path, and the tail of a longer earlier
    // file would otherwise remain.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    devsim::Options options = BaseOptions();
    options.replay.file = path;
    devsim::Simulator simulator(options);
    EXPECT_FALSE(simulator.Start());
    const auto lines = LogLines();
    // The reason may be on any line. Each case expects a different text, so a line from an earlier
    // case cannot satisfy a later one.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(c.reason) != std::string::npos;
    })) << "the log names the reason";
  }
  devsim::Options missing = BaseOptions();
  // The directory does not exist either, so the file cannot be opened at all.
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
