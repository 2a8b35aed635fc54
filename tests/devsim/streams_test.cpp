// What a logged-in host receives and what the simulator makes of what the host sends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "simulator_fixture.h"
#include "temp_path.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

// The simulator's documented payload pattern: the number, then bytes counting from it.
Bytes ExpectedPayload(uint32_t number, uint32_t seed, size_t size) {
  Bytes payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(number + seed + i);
  // The number overwrites the first four bytes, lowest byte first, so this loop must run after the
  // fill. Number 1 with seed 3 gives 1, 0, 0, 0 and then 8, 9, 10, since byte 4 is 1 + 3 + 4. The
  // fill wraps at 256, and the second bound covers payloads shorter than four bytes.
  for (size_t i = 0; i < 4 && i < size; ++i) payload[i] = static_cast<uint8_t>(number >> (8 * i));
  return payload;
}

// Each test starts its own simulator from BaseOptions, where the timed streams are off, so a test
// sees only the streams it turned on.
class StreamsTest : public SimulatorTest {};

TEST_F(StreamsTest, KeepAlivesAreAnsweredAndCounted) {
  StartSimulator(BaseOptions());
  RawClient client;
  LogIn(client);
  // Each answer is read before the next keep-alive goes out, so an answer that is missing fails in
  // its own round.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
    Bytes answer;
    ASSERT_EQ(client.Read(answer), ReadEnd::kMessage);
    EXPECT_EQ(Command(answer), format::kCmdAck);
    EXPECT_EQ(answer.size(), 20u);
  }
  // The simulator counts on its own thread, so the total is polled for rather than read once.
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.keepAlives == 3; }));
}

TEST_F(StreamsTest, VideoComesInGroupsWithALargerFirstFrame) {
  devsim::Options options = BaseOptions();
  options.streams.videoFps = 200;
  options.streams.framesPerGroup = 3;
  options.streams.videoPayloadSize = 100;
  options.streams.firstFramePayloadSize = 700;
  // The extra bytes lengthen the header from 48 to 60, which is why the payload is compared from
  // offset 60 below.
  options.streams.videoExtraHeaderSize = 12;
  options.profile.statusBytes = {0x01, 0x02, 0x03, 0x04};
  StartSimulator(options);
  RawClient client;
  LogIn(client);

  // Seven frames cover two whole groups of three and the start of a third: frames 0, 3 and 6 are
  // the large ones, and the group numbers run 1, 1, 1, 2, 2, 2, 3.
  for (uint32_t n = 0; n < 7; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const auto frame = client.ReadUntil(format::kMagicVide);
    ASSERT_TRUE(frame.has_value());
    const uint8_t* h = frame->data();
    const bool first = n % 3 == 0;
    const uint32_t payloadSize = first ? 700 : 100;
    EXPECT_EQ(wire::Get32(h + format::kOffHeaderLength), 48u + 12u);
    EXPECT_EQ(wire::Get32(h + format::kOffPayloadLength), payloadSize);
    EXPECT_EQ(wire::Get32(h + format::kVideoOffValueA), n);
    EXPECT_EQ(wire::Get32(h + format::kVideoOffGroupId), n / 3 + 1);
    EXPECT_EQ(h[format::kVideoOffFrameByte], first ? 1 : 0);
    EXPECT_EQ(wire::Get32(h + format::kVideoOffFormat), options.profile.videoFormat);
    EXPECT_EQ(h[format::kVideoOffParam7], static_cast<uint8_t>(options.profile.videoParam7));
    // The status bytes are the last four of the fixed 48, in front of the extra header bytes.
    EXPECT_EQ(Bytes(h + 44, h + 48), (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(Bytes(frame->begin() + 60, frame->end()), ExpectedPayload(n, 0, payloadSize));
  }
}

// Video headers carry the milliseconds since login: a staggered connection's first frame
// comes early in its first interval (the first connection's at 38 % of it), never late.
TEST_F(StreamsTest, StaggeredStreamsStartWithinTheirFirstInterval) {
  // The unstaggered pass is the control: its first frame must wait the full 200 ms, which shows
  // that the early frame of the other pass comes from staggering.
  for (const bool staggered : {false, true}) {
    SCOPED_TRACE(staggered ? "staggered" : "in step");
    devsim::Options options = BaseOptions();
    options.streams.videoFps = 5;  // every 200 ms
    options.streams.staggered = staggered;
    StartSimulator(options);
    RawClient client;
    LogIn(client);
    const auto frame = client.ReadUntil(format::kMagicVide);
    ASSERT_TRUE(frame.has_value());
    const uint32_t millis = wire::Get32(frame->data() + format::kVideoOffValueC);
    if (staggered) {
      // 38 % of 200 ms is 76 ms, so the limit of 150 leaves about as much again for a slow machine
      // while staying clear of the unstaggered 200.
      EXPECT_LT(millis, 150u);
    } else {
      EXPECT_GE(millis, 200u);
    }
    // StartSimulator replaces simulator_ on the next pass and TearDown reaches only the last one,
    // so each pass stops its own. The last is therefore stopped twice, which Stop has to allow.
    simulator_->Stop();
  }
}

TEST_F(StreamsTest, AudioBlocksAreNumberedWithTheProfileFormat) {
  devsim::Options options = BaseOptions();
  options.streams.audioIntervalMs = 5;
  options.streams.audioPayloadSize = 160;
  StartSimulator(options);
  RawClient client;
  LogIn(client);
  for (uint32_t n = 0; n < 4; ++n) {
    const auto block = client.ReadUntil(format::kMagicAudi);
    ASSERT_TRUE(block.has_value());
    const uint8_t* h = block->data();
    EXPECT_EQ(wire::Get32(h + format::kOffHeaderLength), 36u);
    EXPECT_EQ(wire::Get32(h + format::kAudioOffSequence), n);
    EXPECT_EQ(wire::Get32(h + format::kAudioOffFormat), options.profile.audioFormat);
    EXPECT_EQ(h[format::kAudioOffParam2], options.profile.audioParam2);
    EXPECT_EQ(wire::Get16(h + format::kAudioOffParam3),
              static_cast<uint16_t>(options.profile.audioParam3));
    // The seed sets audio apart from video with the same number: byte 4 of block 0 is 0x5E here,
    // where a video frame with seed 0 has 0x04.
    EXPECT_EQ(Bytes(block->begin() + 36, block->end()), ExpectedPayload(n, 0x5A, 160));
  }
}

TEST_F(StreamsTest, StatusReportsFlipTheirBitsAndVideoCarriesThem) {
  devsim::Options options = BaseOptions();
  options.streams.eventIntervalMs = 20;
  // These bits are XORed into the status at each report: 01 00 00 00 becomes 41 00 08 00, and the
  // next report turns it back. Four reports make two full rounds.
  options.streams.eventToggleBits = {0x40, 0x00, 0x08, 0x00};
  options.streams.videoFps = 100;
  options.profile.statusBytes = {0x01, 0x00, 0x00, 0x00};
  StartSimulator(options);
  RawClient client;
  LogIn(client);
  // The test's own model of the status. It changes only when a report is read, so each frame is
  // checked against the latest report before it; a frame that ran ahead of its report, or lagged
  // behind it, would fail.
  Bytes current = {0x01, 0x00, 0x00, 0x00};
  int reports = 0, frames = 0;
  Bytes message;
  // The message limit ends the loop if reports never come. Normally about two frames pass for each
  // report, so four reports need only a dozen or so messages.
  for (int i = 0; i < 500 && reports < 4; ++i) {
    ASSERT_EQ(client.Read(message), ReadEnd::kMessage);
    if (Magic(message) == format::kMagicVide) {
      ++frames;
      EXPECT_EQ(Bytes(message.begin() + 44, message.begin() + 48), current);
    } else if (Command(message) == format::kCmdEvent) {
      ++reports;
      current[0] ^= 0x40;
      current[2] ^= 0x08;
      EXPECT_EQ(ControlPayload(message), current);
    }
  }
  EXPECT_EQ(reports, 4);
  // Without a single frame the comparison in the loop would never have run, and the test would
  // pass without checking video.
  EXPECT_GT(frames, 0);
}

TEST_F(StreamsTest, ServiceTypeGoesToEveryLoggedInHostOnDemand) {
  StartSimulator(BaseOptions());
  RawClient online1, online2, waiting;
  LogIn(online1);
  LogIn(online2);
  ASSERT_TRUE(waiting.Connect(Port()));
  // The third connection must already be open in the simulator when the message goes out;
  // otherwise its silence could merely mean that it had not been accepted yet.
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.openConnections == 3; }));
  simulator_->SendServiceType(0x04);
  for (RawClient* client : {&online1, &online2}) {
    const auto styp = client->ReadUntil(format::kMagicCtrl, format::kCmdServiceType);
    ASSERT_TRUE(styp.has_value());
    EXPECT_EQ(ControlPayload(*styp), Bytes{0x04});
  }
  Bytes nothing;
  EXPECT_EQ(waiting.Read(nothing, 200), ReadEnd::kTimeout) << "not logged in, not told";
}

TEST_F(StreamsTest, ControlCommandsAreLoggedWithTheirPayloads) {
  StartSimulator(BaseOptions());
  RawClient client;
  LogIn(client);
  ASSERT_TRUE(client.Send(ControlMessage(wire::FourCC("PTZM"), {1, 2, 3})));
  ASSERT_TRUE(client.Send(ControlMessage(wire::FourCC("SNAP"))));
  // Send returns before the simulator has handled the bytes, so the test waits for both commands
  // and then takes one copy of the stats for all the checks below.
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.controlCommands.size() == 2; }));
  const devsim::Stats stats = Stats();
  EXPECT_EQ(stats.controlCommands[0].command, wire::FourCC("PTZM"));
  EXPECT_EQ(stats.controlCommands[0].payload, (Bytes{1, 2, 3}));
  // This client is the only one to connect, so the last connection id must be its own.
  EXPECT_EQ(stats.controlCommands[0].connectionId, stats.lastConnectionId);
  EXPECT_EQ(stats.controlCommands[1].command, wire::FourCC("SNAP"));
  EXPECT_TRUE(stats.controlCommands[1].payload.empty());
  const auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("PTZM") != std::string::npos;
  }));
}

TEST_F(StreamsTest, TalkAudioIsCountedAndWrittenToTheFile) {
  devsim::Options options = BaseOptions();
  options.talkOutputFile = TempPath("devsim_talk.raw");
  StartSimulator(options);
  RawClient client;
  LogIn(client);
  const Bytes first = ExpectedPayload(1, 3, 200), second = ExpectedPayload(2, 3, 57);
  ASSERT_TRUE(client.Send(TalkMessage(41, first)));
  ASSERT_TRUE(client.Send(TalkMessage(42, second)));
  // An empty packet still counts and still records its sequence number, but adds no bytes: three
  // packets, and 200 + 57 + 0 = 257 bytes.
  ASSERT_TRUE(client.Send(TalkMessage(43, {})));
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.talkPackets == 3; }));
  const devsim::Stats stats = Stats();
  EXPECT_EQ(stats.talkBytes, 257u);
  ASSERT_EQ(stats.audioSequences.size(), 3u);
  EXPECT_EQ(stats.audioSequences[0].sequence, 41u);
  EXPECT_EQ(stats.audioSequences[2].sequence, 43u);

  // The simulator is stopped before the file is read, so that it is no longer writing while the
  // contents are compared.
  simulator_->Stop();
  std::ifstream file(options.talkOutputFile, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The file holds the bare payloads back to back, with no headers or sequence numbers between
  // them.
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(written, both);
}

TEST_F(StreamsTest, AHostWithAnImpossibleLengthIsDisconnected) {
  StartSimulator(BaseOptions());
  RawClient client;
  LogIn(client);
  // Only the 16 common bytes are sent. The payload length alone is already the maximum for a
  // message, so the 20 header bytes take the total past it, and the simulator has to refuse on the
  // announced lengths without waiting for a payload.
  Bytes header(16);
  format::PutCommonHeader(header.data(), format::kMagicCtrl, 20, format::kMaxMessageLength);
  ASSERT_TRUE(client.Send(header));
  Bytes nothing;
  EXPECT_EQ(client.Read(nothing), ReadEnd::kClosed);
  EXPECT_EQ(Stats().framingErrors, 1u);
}

TEST_F(StreamsTest, RestartsOnTheSamePortAndKeepsCounting) {
  StartSimulator(BaseOptions());
  // The port was picked by the system at the first start, so it is kept here to compare with the
  // one after the restart.
  const uint16_t port = Port();
  RawClient client;
  LogIn(client);
  simulator_->Stop();
  Bytes nothing;
  EXPECT_EQ(client.Read(nothing), ReadEnd::kClosed);

  // The same object is started again directly, because StartSimulator would build a new one with
  // fresh counts. Start and StartThread are both needed, as on the first start.
  ASSERT_TRUE(simulator_->Start());
  simulator_->StartThread();
  EXPECT_EQ(Port(), port);
  RawClient again;
  LogIn(again);
  // Logins add up across the restart, 1 + 1 = 2, while open connections show the present state:
  // the one cut off by Stop no longer counts.
  EXPECT_EQ(Stats().loginsOk, 2u);
  EXPECT_EQ(Stats().openConnections, 1u);
}

}  // namespace
}  // namespace devsim_test
