// Recordings end to end: netsession-cli --record against the simulator on loopback, checked
// and cut by netsession-recording, and replayed by the simulator at the recorded pace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "recording/message_kind.h"
#include "recording/reader.h"
#include "tests/support/cli_process.h"

namespace recording_test {
namespace {

namespace rec = netsession::recording;
using netsession::cli::test::CliProcess;
using netsession::cli::test::CliResult;
using Bytes = std::vector<uint8_t>;

// Records a live stream with the command line client, then reads the files back and compares them
// frame by frame. The fixture owns the simulator and the list of paths to delete. StartDevice must
// come before Record, which connects to the simulator's current port. One test feeds a capture
// back into a new simulator and records that again. The other cuts a capture and matches the cut
// against the frames it came from.
constexpr char kUser[] = "viewer";
constexpr char kPassword[] = "Rec-0rding-pw";

// A whole device message as recorded, header included, with the time it was received.
struct TimedVideo {
  int64_t micros;
  Bytes message;
};

// The video records of a recording, and the time of its first record.
struct Capture {
  int64_t startMicros = 0;
  std::vector<TimedVideo> video;

  // Measures from the first record of any kind to the last video frame, so the wait between login
  // and the first frame counts too. A start at 1,000,000 and a last frame at 3,500,000 give 2.5 s.
  // Without video the answer is 0.
  double Seconds() const {
    return video.empty() ? 0 : static_cast<double>(video.back().micros - startMicros) / 1e6;
  }
};

// A file that does not open fails the test and gives an empty capture, so callers need no null
// check. Reading stops at the first status other than a record, whatever the reason; the tests
// leave the check for damage to the verify tool.
Capture ReadCapture(const std::string& path) {
  Capture capture;
  std::string error;
  const auto reader = rec::Reader::Open(path, &error);
  EXPECT_NE(reader, nullptr) << error;
  if (!reader) return capture;
  rec::Record record;
  bool first = true;
  while (reader->Next(record) == rec::ReadStatus::kRecord) {
    if (first) capture.startMicros = record.receivedMicros;
    first = false;
    // The group id is empty for messages that are not video, which leaves out the login reply and
    // the like.
    if (rec::VideoGroupId(record.message)) {
      // The bytes are copied because the same record object is filled again by the next call.
      capture.video.push_back(
          {record.receivedMicros, {record.message.begin(), record.message.end()}});
    }
  }
  return capture;
}

// Drops the times, which differ between a capture and its replay, so that only the content is
// compared.
std::vector<Bytes> Messages(const Capture& capture) {
  std::vector<Bytes> messages;
  for (const TimedVideo& v : capture.video) messages.push_back(v.message);
  return messages;
}

class RecordingLoopback : public ::testing::Test {
 protected:
  // The simulator stops before the files go, as one of them may be its replay source. The removal
  // takes folders with their contents and accepts paths that were never created.
  void TearDown() override {
    if (device_) device_->Stop();
    for (const std::string& path : files_) std::filesystem::remove_all(path);
  }

  // Replaces a simulator that is already running. The accounts in the options are overwritten, so
  // the login used by Record works for live and replaying devices alike.
  void StartDevice(devsim::Options options = {}) {
    if (device_) device_->Stop();
    options.accounts = {{kUser, kPassword}};
    device_ = std::make_unique<devsim::Simulator>(std::move(options));
    ASSERT_TRUE(device_->Start());
    device_->StartThread();
  }

  // Registers the path for removal before anything is written to it. The process id keeps parallel
  // runs apart, but the same name gives the same path within one process, so both replay speeds
  // record to one file.
  std::string File(const std::string& name) {
    files_.push_back(::testing::TempDir() + "loopback_" + name + "_" + std::to_string(getpid()));
    return files_.back();
  }

  // netsession-cli --record `path` for `seconds` against the simulator.
  void Record(const std::string& path, double seconds) {
    // The password goes in through the environment and not through the arguments.
    CliProcess cli({NETSESSION_CLI_PATH, "--user", kUser, "--json", "--record", path, "--duration",
                    std::to_string(seconds), "127.0.0.1:" + std::to_string(device_->Port())},
                   {{"NETSESSION_PASSWORD", kPassword}});
    // Allows 5 s beyond the recording time for start, login and exit: a 3 s recording may take 8
    // s.
    const CliResult result =
        cli.Wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 5000));
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // Runs the recording tool to its end and leaves the exit code to the caller, since some calls
  // are meant to fail.
  static CliResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), NETSESSION_RECORDING_PATH);
    CliProcess tool(args);
    return tool.Wait(std::chrono::seconds(10));
  }

  std::unique_ptr<devsim::Simulator> device_;
  std::vector<std::string> files_;
};

TEST_F(RecordingLoopback, ACaptureVerifiesAndReplaysWholeAtItsRecordedPace) {
  StartDevice();
  const std::string capturePath = File("capture.nsrec");
  Record(capturePath, 3);
  const CliResult verified = Tool({"verify", capturePath});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find(": ok, "), std::string::npos) << verified.out;
  const Capture capture = ReadCapture(capturePath);
  // A capture cut off early would make the pace ratio below too coarse to mean anything.
  ASSERT_GT(capture.Seconds(), 2.5);

  for (const double speed : {1.0, 2.0}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    devsim::Options replay;
    replay.replay.file = capturePath;
    replay.replay.speed = speed;
    StartDevice(std::move(replay));
    const std::string replayedPath = File("replayed.nsrec");
    // The replay needs the capture's length divided by the speed, and 1.5 s are added for login
    // and delays. A 3 s capture at speed 2 is recorded for 1.5 + 1.5 = 3 s.
    Record(replayedPath, capture.Seconds() / speed + 1.5);
    const Capture replayed = ReadCapture(replayedPath);
    EXPECT_EQ(Messages(replayed), Messages(capture)) << "every frame, byte for byte";
    // From the replaying device's login reply to the last frame, against the same span of
    // the capture: never early, and late by no more than a loaded machine makes it.
    const double ratio = replayed.Seconds() * speed / capture.Seconds();
    // A ratio of 1 is the exact pace. For a 3 s capture at speed 2 that is a replay of 1.5 s, and
    // the limits accept about 1.35 s to 2.03 s.
    EXPECT_GT(ratio, 0.9) << replayed.Seconds() << " s for " << capture.Seconds() << " s";
    EXPECT_LT(ratio, 1.35) << replayed.Seconds() << " s for " << capture.Seconds() << " s";
  }
}

TEST_F(RecordingLoopback, CutsOfACaptureAreRecordingsOfTheirOwn) {
  StartDevice();
  const std::string folder = ::testing::TempDir() + "loopback_cuts_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  // Registering the folder is enough, as its files are removed with it.
  files_.push_back(folder);
  const std::string capturePath = folder + "/capture.nsrec";
  const std::string cutPath = folder + "/cut.nsrec";
  Record(capturePath, 2);

  // Both times count from the start of the capture. At +0.5 the first group is already running, so
  // the cut moves forward to the next group start, where a decoder can begin.
  const CliResult cut = Tool({"cut", capturePath, "-o", cutPath, "--from", "+0.5", "--to", "+1.6"});
  ASSERT_EQ(cut.exitCode, 0) << cut.err;
  // Given a folder, the tool checks the capture and the cut in one call.
  const CliResult verified = Tool({"verify", "--quiet", folder});
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
  EXPECT_EQ(verified.out, "") << "quiet prints only failures";

  // The cut starts at a group's first frame (the simulator's second group, one second in)
  // and holds the capture's frames of its range.
  const Capture whole = ReadCapture(capturePath);
  const Capture part = ReadCapture(cutPath);
  ASSERT_FALSE(part.video.empty());
  EXPECT_EQ(rec::VideoGroupId(part.video.front().message), 2u);
  // The cut keeps the original receive times, so the time of its first frame finds the same frame
  // in the capture.
  const auto first = std::find_if(whole.video.begin(), whole.video.end(), [&](const TimedVideo& v) {
    return v.micros == part.video.front().micros;
  });
  ASSERT_NE(first, whole.video.end());
  // The frame just before belongs to another group, which proves that the cut begins with the
  // group's first frame and not somewhere inside it.
  EXPECT_NE(rec::VideoGroupId(std::prev(first)->message), 2u);
  for (size_t i = 0; i < part.video.size(); ++i) {
    // Checked before the iterator is dereferenced, in case the cut holds more frames than the
    // capture has left.
    ASSERT_NE(first + static_cast<long>(i), whole.video.end());
    EXPECT_EQ(part.video[i].message, first[static_cast<long>(i)].message) << i;
  }
  // The end is exclusive: +1.6 is 1,600,000 microseconds after the first record, and a frame at
  // exactly that time is left out.
  EXPECT_LT(part.video.back().micros, whole.startMicros + 1'600'000);

  const CliResult listed = Tool({"list", folder});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  for (const std::string& path : {capturePath, cutPath}) {
    EXPECT_NE(listed.out.find(path + "\n"), std::string::npos) << listed.out;
  }
  EXPECT_NE(listed.out.find("user \"viewer\", kind M51Q"), std::string::npos) << listed.out;

  // A torn copy fails its check, and the exit status says so.
  std::filesystem::resize_file(cutPath, std::filesystem::file_size(cutPath) - 2);
  const CliResult torn = Tool({"verify", cutPath});
  EXPECT_EQ(torn.exitCode, 1);
  EXPECT_NE(torn.out.find("FAILED: " + cutPath + ": the file ends inside a record"),
            std::string::npos)
      << torn.out;
}

}  // namespace
}  // namespace recording_test
