// netsession-cli run as a program against the simulator on loopback: what it prints, its exit
// codes, what reaches the device, and that its loop never spins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"
#include "json_reader.h"
#include "recording/reader.h"
#include "tests/support/cli_process.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::CliProcess;
using test::CliResult;
using test::JsonReader;
using test::JsonValue;

// These tests start a simulated device in the test process, run the CLI as a child against it, and
// compare three views of the run: the JSON lines it printed, its exit code and error text, and the
// device's own counters. The fixture owns the device and the temporary files; a test starts the
// device first, because the target address needs its port. Most runs are bounded by --duration,
// while those without it are ended by a signal. Device counters are polled where the child may
// exit before the device has handled its last bytes.
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Pw-4711-secret";
constexpr char kWrongPassword[] = "Wrong-Guess-99";
// A run's own --duration plus start-up and the logout; the child is killed past this.
constexpr milliseconds kGrace{5000};
// Well below what a loop that never sleeps would use; no statement about speed.
constexpr double kMostCpuShare = 0.2;

// A host that sleeps through its pauses uses a small share of the wall time.
void ExpectNoSpinning(const CliResult& result) {
  EXPECT_LT(result.cpuSeconds, kMostCpuShare * result.wallSeconds)
      << result.cpuSeconds << " s of CPU in " << result.wallSeconds << " s";
}

// The process id keeps test programs that run at the same time from sharing a file.
std::string TempPath(const char* name) {
  return "/tmp/netsession-cli-" + std::to_string(getpid()) + "-" + name;
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // The device is stopped before the files go, since a test may have given it one of them to
    // write or replay. A test that never started a device has none to stop.
    if (device_) device_->Stop();
    for (const auto& path : files_) std::remove(path.c_str());
  }

  void StartDevice(devsim::Options options = {}) {
    // The test account replaces whatever accounts the options held, so a test sets only the
    // behaviour it cares about. A second call in one test replaces the earlier device.
    options.accounts = {{kUser, kPassword}};
    device_ = std::make_unique<devsim::Simulator>(std::move(options));
    ASSERT_TRUE(device_->Start());
    device_->StartThread();
  }

  std::string Target() const { return "127.0.0.1:" + std::to_string(device_->Port()); }

  std::string File(const char* name) {
    // The path is noted for removal before anything creates the file, so it is cleaned up even
    // when the test fails halfway. Removing a path that was never created does no harm.
    files_.push_back(TempPath(name));
    return files_.back();
  }

  static std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), NETSESSION_CLI_PATH);
    return args;
  }

  // Runs the CLI with the password in its environment and `seconds` of --duration.
  CliResult RunFor(double duration, std::vector<std::string> args,
                   const char* password = kPassword) {
    // The target goes last, after the test's own options and the common ones. The duration is
    // passed as decimal text, so 1.5 becomes "1.500000".
    args.insert(args.end(), {"--json", "--duration", std::to_string(duration), Target()});
    CliProcess cli(Args(std::move(args)), {{"NETSESSION_PASSWORD", password}});
    // The duration may be fractional, so it is converted through floating-point seconds: 1.5 s
    // becomes 1500 ms, and with the grace period the child gets 6500 ms.
    const auto limit =
        std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(duration)) + kGrace;
    CliResult result = cli.Wait(limit);
    // Checks only the password this run was given; a test that passes a wrong one must check for
    // the right one itself.
    ExpectNoSecretIn(result, password);
    return result;
  }

  static void ExpectNoSecretIn(const CliResult& result, const std::string& password) {
    EXPECT_EQ(result.out.find(password), std::string::npos) << "password on standard output";
    EXPECT_EQ(result.err.find(password), std::string::npos) << "password on standard error";
  }

  // Every line must be one JSON object.
  static std::vector<JsonValue> Lines(const std::string& out) {
    std::vector<JsonValue> lines;
    size_t begin = 0;
    while (begin < out.size()) {
      const size_t end = out.find('\n', begin);
      // With no newline left, `end` is npos, so the substring below takes the rest of the text and
      // the loop then stops. The checks are EXPECT, because gtest's ASSERT macros cannot be used
      // in a function that returns a value.
      EXPECT_NE(end, std::string::npos) << "last line without its newline";
      const std::string line = out.substr(begin, end - begin);
      auto parsed = JsonReader::Parse(line);
      EXPECT_TRUE(parsed.has_value() && parsed->type == JsonValue::Type::kObject) << line;
      if (parsed) lines.push_back(std::move(*parsed));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    return lines;
  }

  // A missing key gives an empty string, so a comparison fails with a readable message instead of
  // following a null pointer. Numbers are compared as the text printed, which also pins their
  // format, as in "0.500".
  static std::string Text(const JsonValue& line, const char* key) {
    const JsonValue* value = line.Find(key);
    return value == nullptr ? "" : value->text;
  }

  // Keeps the order of the output, so element 0 is the first such event of the run.
  static std::vector<JsonValue> Named(const std::vector<JsonValue>& lines, const char* event) {
    std::vector<JsonValue> named;
    for (const auto& line : lines) {
      if (Text(line, "event") == event) named.push_back(line);
    }
    return named;
  }

  // Waits until the simulator's counters satisfy `done`, at most two seconds.
  template <typename Predicate>
  devsim::Stats DeviceStatsWhen(Predicate done) {
    devsim::Stats stats = device_->stats();
    // Up to 100 polls of 20 ms make the two seconds. The last snapshot is returned whether or not
    // it satisfies `done`, so the caller must still check the value.
    for (int i = 0; i < 100 && !done(stats); ++i) {
      std::this_thread::sleep_for(milliseconds(20));
      stats = device_->stats();
    }
    return stats;
  }

  std::unique_ptr<devsim::Simulator> device_;
  std::vector<std::string> files_;
};

TEST_F(CliEndToEnd, LogsInPrintsTheStreamsAndEndsWithASummaryAndALogout) {
  StartDevice();
  const CliResult result = RunFor(2, {"--user", kUser});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Text(lines.front(), "event"), "start");

  const auto logins = Named(lines, "EVENT_LOGIN_OK");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(Text(logins[0], "deviceKind"), "M51Q");
  EXPECT_EQ(Named(lines, "online").size(), 1u);

  const auto video = Named(lines, "EVENT_VIDEO");
  ASSERT_GT(video.size(), 10u);
  // This device runs with default options, so a default Streams gives the sizes to expect. The
  // first frame has a size of its own, hence the separate checks of elements 0 and 1.
  const devsim::Streams streams;
  EXPECT_EQ(Text(video[0], "dataLength"), std::to_string(streams.firstFramePayloadSize));
  EXPECT_EQ(Text(video[1], "dataLength"), std::to_string(streams.videoPayloadSize));
  EXPECT_EQ(Text(video[0], "groupId"), "1");
  EXPECT_EQ(Text(video[0], "frameByte"), "1");
  const auto audio = Named(lines, "EVENT_AUDIO");
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(Text(audio[0], "dataLength"), std::to_string(streams.audioPayloadSize));
  EXPECT_FALSE(Named(lines, "EVENT_ACK").empty());  // the answer to the first keep-alive

  const JsonValue& summary = lines.back();
  ASSERT_EQ(Text(summary, "event"), "summary");
  // The summary's count must match the lines actually printed, so a dropped or doubled line shows
  // up here.
  EXPECT_EQ(Text(summary, "EVENT_VIDEO"), std::to_string(video.size()));
  EXPECT_EQ(Text(summary, "logins"), "1");
  EXPECT_EQ(Text(summary, "reconnects"), "0");
  // The run lasts 2 s, so more than one second online leaves room for start-up and login.
  EXPECT_GT(std::stod(Text(summary, "onlineSeconds")), 1.0);

  // The logout is sent as the CLI ends, so the child can be gone before the device has counted it.
  const devsim::Stats stats = DeviceStatsWhen([](const auto& s) { return s.logouts > 0; });
  EXPECT_EQ(stats.loginsOk, 1u);
  EXPECT_EQ(stats.logouts, 1u) << "Release's logout did not reach the device";
  ASSERT_TRUE(stats.lastLogin.has_value());
  EXPECT_EQ(stats.lastLogin->user, kUser);
}

TEST_F(CliEndToEnd, PasswordFileWorksAsTheEnvironmentDoes) {
  StartDevice();
  const std::string path = File("password");
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before the child starts. The newline is deliberate: the login must succeed although the
  // file holds one character more than the password.
  std::ofstream(path) << kPassword << "\n";
  CliProcess cli(
      Args({"--user", kUser, "--password-file", path, "--json", "--duration", "1", Target()}));
  const CliResult result = cli.Wait(seconds(1) + kGrace);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Named(Lines(result.out), "online").size(), 1u);
  ExpectNoSecretIn(result, kPassword);
}

TEST_F(CliEndToEnd, WrongPasswordGivesTheDenyLineAndExitCodeOne) {
  StartDevice();
  const CliResult denied = RunFor(10, {"--user", kUser, "--exit-on-deny"}, kWrongPassword);
  EXPECT_EQ(denied.exitCode, 1);
  // The run was given 10 s, so ending in under 5 s shows that the option ended it and not the
  // duration.
  EXPECT_LT(denied.wallSeconds, 5.0) << "--exit-on-deny should end the run at the refusal";
  const auto lines = Lines(denied.out);
  EXPECT_EQ(Named(lines, "EVENT_LOGIN_DENIED").size(), 1u);
  EXPECT_TRUE(Named(lines, "online").empty());
  // RunFor looked for the wrong password it had passed; the real one must not appear either.
  ExpectNoSecretIn(denied, kPassword);

  EXPECT_NE(denied.err.find("netsession-cli: the device refused the login (EVENT_LOGIN_DENIED)"),
            std::string::npos)
      << denied.err;

  // Without --exit-on-deny the run goes on and fails for never having logged in.
  const CliResult neverOnline = RunFor(1, {"--user", kUser}, kWrongPassword);
  EXPECT_EQ(neverOnline.exitCode, 1);
  EXPECT_NE(neverOnline.err.find("never logged in"), std::string::npos);
  EXPECT_EQ(Named(Lines(neverOnline.out), "summary").size(), 1u);
}

// One rule: 2 for a command line that is wrong in itself, 1 for whatever fails once it is
// valid (files, the password, the device); every message starts with the program's name.
TEST_F(CliEndToEnd, ExitCodesAndMessagesFollowOneRule) {
  StartDevice();
  // Each case adds its arguments to a valid user and target, so the case's own arguments or the
  // absent password cause the failure. `withPassword` supplies the password where its absence
  // could hide the error under test.
  struct Case {
    std::vector<std::string> args;
    bool withPassword;
    int exitCode;
    std::string message;  // the start of the first line on standard error
  };
  const std::vector<Case> cases = {
      {{"--password", kPassword}, false, 2, "netsession-cli: passwords are not taken"},
      {{"--bogus"}, true, 2, "netsession-cli: The following argument was not expected: --bogus"},
      {{"-d", "-1"}, true, 2, "netsession-cli: --duration must be 0 to 31536000 seconds"},
      {{"-d", "1e300"}, true, 2, "netsession-cli: --duration must be 0 to 31536000 seconds"},
      {{"--idle-timeout", "inf"}, true, 2, "netsession-cli: --idle-timeout must be 0 to"},
      {{"--stream-mode", "9"}, true, 2, "netsession-cli: --stream-mode: Value 9 not in range"},
      {{}, false, 1, "netsession-cli: no password"},
      {{"--password-file", "/nonexistent/pw"},
       false,
       1,
       "netsession-cli: cannot open the password file /nonexistent/pw"},
      {{"--services", "talk", "--talk", "/nonexistent/talk"},
       true,
       1,
       "netsession-cli: cannot open /nonexistent/talk"},
      {{"--record", "/nonexistent/dir/run.bin"}, true, 1, "netsession-cli: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--user", kUser};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Target());
    std::map<std::string, std::string> environment;
    if (c.withPassword) environment["NETSESSION_PASSWORD"] = kPassword;
    CliProcess cli(Args(args), environment);
    // No case should get as far as running, so the grace period alone is the limit.
    const CliResult result = cli.Wait(kGrace);
    const std::string shown = c.args.empty() ? "(no password)" : c.args.front();
    EXPECT_EQ(result.exitCode, c.exitCode) << shown << ": " << result.err;
    // A reverse search limited to position 0 is a prefix test: the message must open the output,
    // not merely occur in it.
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << shown << ": " << result.err;
    // The first case puts the password on the command line, so the refusal must not echo the
    // argument it rejects.
    ExpectNoSecretIn(result, kPassword);
  }
  // Checked once after all cases: files and passwords must be dealt with before the first
  // connection, so that a bad path never reaches the device.
  EXPECT_EQ(device_->stats().connectionsAccepted, 0u) << "a failed start connected";
}

TEST_F(CliEndToEnd, ExitOnBusyEndsTheRunWhenTheDeviceHasNoSessionFree) {
  devsim::Options options;
  options.maxSessions = 1;
  StartDevice(std::move(options));
  // No --duration: this run holds the device's only session until it is signalled at the end of
  // the test.
  CliProcess first(Args({"--user", kUser, "--json", Target()}),
                   {{"NETSESSION_PASSWORD", kPassword}});
  // The second run must not start before the first has logged in, or it could take the free
  // session itself.
  ASSERT_EQ(DeviceStatsWhen([](const auto& s) { return s.loginsOk > 0; }).loginsOk, 1u);

  const CliResult busy = RunFor(10, {"--user", kUser, "--exit-on-busy"});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_LT(busy.wallSeconds, 5.0) << "--exit-on-busy should end the run at the refusal";
  EXPECT_EQ(Named(Lines(busy.out), "EVENT_LOGIN_BUSY").size(), 1u);
  EXPECT_NE(busy.err.find("netsession-cli: the device refused the login (EVENT_LOGIN_BUSY)"),
            std::string::npos)
      << busy.err;

  // A busy device is not a wrong password: --exit-on-deny rides it out.
  const CliResult patient = RunFor(1, {"--user", kUser, "--exit-on-deny"});
  // The exit code is 1 here as well, so the error text is what tells a run that lasted its full
  // time from one ended by a refusal.
  EXPECT_EQ(patient.exitCode, 1);
  EXPECT_NE(patient.err.find("never logged in"), std::string::npos) << patient.err;

  first.Signal(SIGINT);
  // The first run did log in, so an interrupt still counts as success.
  EXPECT_EQ(first.Wait(kGrace).exitCode, 0);
}

// The sequence of stream events, without the answers to keep-alives (which depend on timing).
std::vector<std::string> StreamEvents(const std::vector<JsonValue>& lines) {
  std::vector<std::string> events;
  for (const auto& line : lines) {
    const JsonValue* event = line.Find("event");
    const JsonValue* code = line.Find("code");
    // Lines without a code, such as the CLI's own notes, are left out along with the keep-alive
    // answers.
    if (event == nullptr || code == nullptr || event->text == "EVENT_ACK") continue;
    // Login results are dropped too, since they belong to the connection and not to the stream.
    if (event->text.find("LOGIN") != std::string::npos) continue;
    std::string text = event->text + " " + code->text;
    for (const char* key : {"dataLength", "groupId", "lastGroupFrames", "valueA", "statusBytes"}) {
      if (const JsonValue* value = line.Find(key))
        text += std::string(" ") + key + "=" + value->text;
    }
    events.push_back(text);
  }
  return events;
}

// The number of records of a recording, or -1 unless it reads whole to its end.
long CountRecords(const std::string& path) {
  std::string error;
  const auto reader = recording::Reader::Open(path, &error);
  if (!reader) return -1;
  long count = 0;
  recording::Record record;
  recording::ReadStatus status;
  while ((status = reader->Next(record)) == recording::ReadStatus::kRecord) ++count;
  // A file with three good records and a damaged fourth gives -1, not 3.
  return status == recording::ReadStatus::kEnd ? count : -1;
}

TEST_F(CliEndToEnd, ARecordingReplaysToTheSameEvents) {
  StartDevice();
  const std::string recording = File("recording");
  const CliResult recorded = RunFor(1.5, {"--user", kUser, "--record", recording});
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  const auto recordedLines = Lines(recorded.out);
  const auto original = StreamEvents(recordedLines);
  // Guards against an empty comparison: two runs without events would also be equal.
  ASSERT_GT(original.size(), 20u);

  const long messages = CountRecords(recording);
  const std::string summaryCount = Text(recordedLines.back(), "recordedMessages");
  EXPECT_EQ(std::to_string(messages), summaryCount) << "the file holds whole records only";
  const size_t acks = Named(recordedLines, "EVENT_ACK").size();
  const size_t logins = Named(recordedLines, "EVENT_LOGIN_OK").size();
  EXPECT_EQ(logins, 1u);
  // With one login, 60 stream events and one acknowledgement, the file must hold 62 records. This
  // relies on StreamEvents leaving out exactly the login and the acknowledgements.
  EXPECT_EQ(static_cast<size_t>(messages), logins + original.size() + acks)
      << "every message is recorded, the login reply included";

  // The recording comes from the CLI, which has already exited, so the file is complete before the
  // second device opens it.
  device_->Stop();
  devsim::Options replay;
  replay.replay.file = recording;
  // The comparison below needs the entire recorded sequence to arrive within the replay run, which
  // also has to start up and log in, so it is played faster.
  replay.replay.speed = 4;
  StartDevice(std::move(replay));
  const CliResult replayed = RunFor(1.5, {"--user", kUser});
  ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
  EXPECT_EQ(StreamEvents(Lines(replayed.out)), original);
}

TEST_F(CliEndToEnd, RefusedLoginCycleSleepsInsteadOfSpinning) {
  StartDevice();
  const CliResult result = RunFor(5, {"--user", kUser}, kWrongPassword);
  EXPECT_EQ(result.exitCode, 1);
  // Refused at once, then again after the library's 3 to 4 s pause.
  EXPECT_EQ(Named(Lines(result.out), "EVENT_LOGIN_DENIED").size(), 2u);
  ExpectNoSpinning(result);
}

// The same refusal every time: it is shown once, with its reason, then one note says the CLI
// keeps trying, and the later ones are only counted.
TEST_F(CliEndToEnd, RefusedConnectionsAreRetriedWithGrowingPausesAndShownOnce) {
  devsim::Options options;
  options.faults.refuseConnections = devsim::RefuseMode::kNoListener;
  StartDevice(std::move(options));
  const CliResult result = RunFor(4, {"--user", kUser});
  EXPECT_EQ(result.exitCode, 1);
  const auto lines = Lines(result.out);
  const auto failures = Named(lines, "EVENT_DISCONNECTED");
  // Only the first failure gets a line; the total is read from the summary further down.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(Text(failures[0], "failedStep"), "NETSESSION_STEP_CONNECT");
  EXPECT_EQ(Text(failures[0], "platformError"), "10061");
  EXPECT_EQ(Text(failures[0], "reason"), "connect failed: connection refused (10061)");
  const auto retries = Named(lines, "retry");
  ASSERT_EQ(retries.size(), 1u);
  // The first pause is exactly half a second; the later ones vary within their ranges.
  EXPECT_EQ(Text(retries[0], "inSeconds"), "0.500");
  const auto notes = Named(lines, "repeating");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(Text(notes[0], "failure"), "EVENT_DISCONNECTED");
  // Pauses of 0.5, 0.5 to 1, 1 to 2, 2 to 4 s: a handful of attempts, not thousands.
  const long attempts = std::stol(Text(lines.back(), "EVENT_DISCONNECTED"));
  // Attempts start at 0 s, 0.5 s, 1 to 1.5 s and 2 to 3.5 s, and a fifth at 4 s or later, so about
  // four fit into the run. The bounds leave some slack for timing.
  EXPECT_GE(attempts, 3);
  EXPECT_LE(attempts, 6);
  ExpectNoSpinning(result);
}

TEST_F(CliEndToEnd, AConnectionClosedBeforeTheLoginReplyDoesNotMakeTheLoopSpin) {
  devsim::Options options;
  // Here the connect itself succeeds and the failure comes afterwards, so a pause tied only to
  // failed connects would not be enough. The number of attempts is not checked, only the CPU time.
  options.faults.refuseConnections = devsim::RefuseMode::kAcceptAndClose;
  StartDevice(std::move(options));
  const CliResult result = RunFor(4, {"--user", kUser});
  EXPECT_EQ(result.exitCode, 1);
  ExpectNoSpinning(result);
}

TEST_F(CliEndToEnd, CtrlCEndsTheRunWithASummaryAndALogout) {
  StartDevice();
  CliProcess cli(Args({"--user", kUser, "--json", Target()}), {{"NETSESSION_PASSWORD", kPassword}});
  // Signalling before the login would leave nothing to log out from, so the test waits until the
  // device has accepted it.
  const devsim::Stats online = DeviceStatsWhen([](const auto& s) { return s.loginsOk > 0; });
  ASSERT_EQ(online.loginsOk, 1u);
  cli.Signal(SIGINT);
  const CliResult result = cli.Wait(kGrace);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Text(lines.back(), "event"), "summary");
  const devsim::Stats stats = DeviceStatsWhen([](const auto& s) { return s.logouts > 0; });
  EXPECT_EQ(stats.logouts, 1u);
}

TEST_F(CliEndToEnd, IdleTimeoutClosesAStalledConnectionAndTheCliReconnects) {
  devsim::Options options;
  options.faults.stallAfter = 5;
  StartDevice(std::move(options));
  // Four seconds leave room for the stall, the one-second idle limit and a second connection. The
  // exit code stays 0, because the run did log in.
  const CliResult result = RunFor(4, {"--user", kUser, "--idle-timeout", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto lines = Lines(result.out);
  EXPECT_FALSE(Named(lines, "idle").empty());
  const auto offline = Named(lines, "offline");
  ASSERT_FALSE(offline.empty());
  // The idle limit is one second, so a connection closed by it was online for at least that long.
  EXPECT_GE(std::stod(Text(offline[0], "onlineSeconds")), 1.0);
  EXPECT_GE(Named(lines, "online").size(), 2u);
  // No polling is needed: the CLI has exited, and it can only have printed "online" after the
  // device accepted that login.
  EXPECT_GE(device_->stats().loginsOk, 2u);
}

TEST_F(CliEndToEnd, TalkBackAndControlCommandsReachTheDevice) {
  const std::string talkOut = File("talk-received");
  devsim::Options options;
  options.talkOutputFile = talkOut;
  StartDevice(std::move(options));
  const std::string talkIn = File("talk-sent");
  std::string audio;
  // The 4196 bytes are not a multiple of the block size, so the last packet is short. Multiplying
  // by the odd number 31 runs through all 256 byte values before repeating, which makes lost or
  // reordered blocks visible in the comparison.
  for (int i = 0; i < 4096 + 100; ++i) audio += static_cast<char>(i * 31);
  std::ofstream(talkIn, std::ios::binary) << audio;

  const CliResult result =
      RunFor(1.5, {"--user", kUser, "--services", "talk", "--talk", talkIn, "--ctrl", "PTZ_:0102"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The logout is the last packet on the connection, so once it is counted the audio and the
  // command sent before it have been handled.
  const devsim::Stats stats = DeviceStatsWhen([](const auto& s) { return s.logouts > 0; });
  EXPECT_EQ(stats.talkBytes, audio.size());
  // 4196 bytes make 8 blocks of 512, which is 4096, and one of 100.
  EXPECT_EQ(stats.talkPackets, 9u);  // eight whole blocks of 512 bytes and the rest
  EXPECT_EQ(ReadFile(talkOut), audio);
  ASSERT_EQ(stats.controlCommands.size(), 1u);
  EXPECT_EQ(stats.controlCommands[0].command, wire::FourCC("PTZ_"));
  // The hex text "0102" must arrive as the two bytes 1 and 2, not as four characters.
  EXPECT_EQ(stats.controlCommands[0].payload, (std::vector<uint8_t>{0x01, 0x02}));
}

}  // namespace
}  // namespace netsession::cli
