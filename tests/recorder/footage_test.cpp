// Footage out over HTTP: a time range across two segments of a running recorder comes out as
// one recording that the recording tool verifies, record for record the bytes of the segments
// as the tool's own cut gives them; and the route refuses, on loopback too, every request
// without the right bearer token, and every bad range with a clear 4xx.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "api_token.h"
#include "recorder_fixture.h"
#include "recording/time_text.h"
#include "status_server.h"
#include "tests/support/cli_process.h"

namespace netsession::recorder::test {
namespace {

// Both tests also search for this text in places where it must not appear, such as error bodies
// and log lines. Its 32 characters clear the 16-character minimum that the last test checks.
constexpr const char* kToken = "7f3c9a1e5b2d4c8f9e0a1b2c3d4e5f60";

// Reads records until Next returns anything but kRecord, so the caller has to judge from the count
// whether the list is whole. A file that does not open fails the test but still returns an empty
// list.
std::vector<SegmentRecord> RecordsOf(const std::string& path) {
  std::string error;
  auto reader = recording::Reader::Open(path, &error);
  EXPECT_TRUE(reader) << error;
  std::vector<SegmentRecord> records;
  if (!reader) return records;
  recording::Record record;
  while (reader->Next(record) == recording::ReadStatus::kRecord) {
    // The one record object is refilled by every Next, so its bytes are copied out before the next
    // turn.
    records.push_back({record.receivedMicros, {record.message.begin(), record.message.end()}});
  }
  return records;
}

// The recording tool's cut of one segment; no records when the range holds none.
std::vector<SegmentRecord> ToolCut(const std::string& segment, const std::string& output,
                                   const std::string& from, const std::string& to) {
  std::vector<std::string> args = {RECORDING_PROGRAM, "cut", segment, "-o", output};
  // An empty bound leaves its option out, and the cut is then open at that end.
  if (!from.empty()) args.insert(args.end(), {"--from", from});
  if (!to.empty()) args.insert(args.end(), {"--to", to});
  const auto cut = cli::test::CliProcess(args).Wait(std::chrono::seconds(30));
  // A non-zero exit is accepted only with the "no records" message. Any other reason fails the
  // test, yet the result is empty in both cases, so callers that need records must check for them.
  if (cut.exitCode != 0) {
    EXPECT_NE(cut.err.find("no records in that range"), std::string::npos) << cut.err;
    return {};
  }
  return RecordsOf(output);
}

// The server's route holds a reference to the recorder and a bare pointer to the token, so both
// must outlive the server. Members are destroyed in reverse order, which keeps token_ declared
// before server_.
class FootageTest : public RecorderTest {
 protected:
  void SetUp() override {
    tokenPath_ = folder_ / "api-token";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ApiToken gets its path. The newline is not part of the token that clients send.
    std::ofstream(tokenPath_) << kToken << "\n";
    token_ = std::make_unique<ApiToken>(tokenPath_, [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      tokenLog_.emplace_back(line);
    });
    const uint16_t port = AddSimulator(StreamingOptions()).Port();
    auto& recorder = StartRecorder(Config({Device("gate", port)}));
    server_ = std::make_unique<StatusServer>(
        StatusRoutes({[&recorder] { return recorder.Status(); }, folder_.path(), token_.get()}),
        ServerLimits{});
    std::string error;
    // Port 0 lets the system choose a free port, and Start returns the one chosen.
    port_ = server_->Start("127.0.0.1", 0, &error);
    ASSERT_GT(port_, 0) << error;
    // The tests use index entries 0 and 1 without checking the size. If this wait fails, the fatal
    // assertion keeps the test body from running.
    ASSERT_TRUE(WaitUntil([this] { return Index().size() >= 3; }, 15000));
  }

  void TearDown() override {
    // Stops the server before the base class takes down the recorder its route still calls.
    server_.reset();
    RecorderTest::TearDown();
  }

  std::vector<IndexEntry> Index() const { return ReadIndex(folder_ / "gate/" + kIndexFileName); }

  // An empty authorization sends no header at all, rather than an empty one. The result is null
  // when no answer arrived, so check it before reading the status.
  httplib::Result Get(const std::string& path, const std::string& authorization = "") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30);
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    return client.Get(path.c_str(), headers);
  }

  std::string tokenPath_;
  std::mutex logMutex_;
  std::vector<std::string> tokenLog_;
  std::unique_ptr<ApiToken> token_;
  std::unique_ptr<StatusServer> server_;
  int port_ = -1;
};

TEST_F(FootageTest, ARangeAcrossTwoSegmentsIsTheToolsCutOfEach) {
  const std::vector<IndexEntry> index = Index();
  const IndexEntry& first = index[0];
  const IndexEntry& second = index[1];
  // From just after the first segment's start, to the middle of the second.
  const std::string from = recording::UtcText(first.firstMicros + 50000);
  // The midpoint of the second segment: with first 1000000 and last 3000000 it is 2000000. Records
  // are thus left out at both ends of the range.
  const std::string to =
      recording::UtcText(second.firstMicros + (second.lastMicros - second.firstMicros) / 2);
  const auto answer = Get("/api/devices/gate/recording?from=" + from + "&to=" + to,
                          std::string("Bearer ") + kToken);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/octet-stream");
  const std::string download = folder_ / "download.nsrec";
  std::ofstream(download, std::ios::binary) << answer->body;

  const auto verify =
      cli::test::CliProcess({RECORDING_PROGRAM, "verify", download}).Wait(std::chrono::seconds(30));
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

  // The first segment is cut only at its start and the second only at its end, so the two lists
  // joined are what the download must hold.
  std::vector<SegmentRecord> expected =
      ToolCut(folder_ / "gate/" + first.file, folder_ / "a.nsrec", from, "");
  const std::vector<SegmentRecord> tail =
      ToolCut(folder_ / "gate/" + second.file, folder_ / "b.nsrec", "", to);
  // If either part were empty, the comparison would no longer show that the range crosses from one
  // segment into the next.
  ASSERT_FALSE(expected.empty());
  ASSERT_FALSE(tail.empty());
  expected.insert(expected.end(), tail.begin(), tail.end());
  const std::vector<SegmentRecord> got = RecordsOf(download);
  // Fatal on a mismatch, because the loop below indexes expected by the length of got.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].micros, expected[i].micros) << "record " << i;
    EXPECT_EQ(got[i].message, expected[i].message) << "record " << i;
  }
  std::string error;
  // The header is copied out, since the reader is a temporary that ends with this statement.
  const auto header = recording::Reader::Open(download, &error)->header();
  EXPECT_EQ(header.deviceName, "gate");
}

TEST_F(FootageTest, RefusesWithoutTheTokenAndExplainsBadRanges) {
  const IndexEntry segment = Index()[0];
  const std::string range = "?from=" + recording::UtcText(segment.firstMicros) +
                            "&to=" + recording::UtcText(segment.lastMicros + 1);
  const std::string bearer = std::string("Bearer ") + kToken;
  struct Case {
    std::string path;
    std::string authorization;
    int status;
    std::string says;
  };
  // 401 means no bearer token was presented, even if the token stands in the query; 403 means one
  // was presented but differs, here by one character too few or too many. The scheme name matches
  // in lower case too.
  const Case cases[] = {
      {"/api/devices/gate/recording" + range, "", 401, "Authorization: Bearer"},
      {"/api/devices/gate/recording" + range + "&token=" + kToken, "", 401, "Bearer"},
      {"/api/devices/gate/recording" + range, "Basic b3BlcmF0b3I6eA==", 401, "Bearer"},
      {"/api/devices/gate/recording" + range, "Bearer " + std::string(kToken).substr(1), 403,
       "wrong"},
      {"/api/devices/gate/recording" + range, bearer + "0", 403, "wrong"},
      {"/api/devices/gate/recording" + range, "bearer " + std::string(kToken), 200, ""},
      {"/api/devices/yard/recording" + range, bearer, 404, "no device named yard"},
      {"/api/devices/gate/recording?to=2026-01-01T00:00:00Z", bearer, 400, "from is missing"},
      {"/api/devices/gate/recording?from=yesterday&to=2026-01-01T00:00:00Z", bearer, 400,
       "from=yesterday: not a UTC time"},
      {"/api/devices/gate/recording?from=2026-01-02T00:00:00Z&to=2026-01-01T00:00:00Z", bearer, 400,
       "from must come before to"},
      {"/api/devices/gate/recording?from=2000-01-01T00:00:00Z&to=2000-01-02T00:00:00Z", bearer, 404,
       "nothing of gate is recorded between"},
  };
  for (const auto& c : cases) {
    const auto answer = Get(c.path, c.authorization);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status)
        << c.path << " " << c.authorization << ": " << answer->body.substr(0, 200);
    if (c.status != 200) {
      EXPECT_NE(answer->body.find(c.says), std::string::npos) << answer->body;
      // Matters most for the case whose URL carries the token: the error must not echo it.
      EXPECT_EQ(answer->body.find(kToken), std::string::npos) << answer->body;
    }
  }
  EXPECT_EQ(Get("/api/devices/gate/recording" + range, "")->get_header_value("WWW-Authenticate"),
            "Bearer");
  // The page and the metrics stay open; the token is in no log.
  EXPECT_EQ(Get("/")->status, 200);
  EXPECT_EQ(Get("/metrics")->status, 200);
  std::vector<std::string> lines = runner_->Log();
  {
    // Guards against the token's log callback, which appends under the same mutex.
    std::lock_guard lock(logMutex_);
    lines.insert(lines.end(), tokenLog_.begin(), tokenLog_.end());
  }
  for (const auto& line : lines) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST(ApiTokenTest, ComparesWholeTokensOnly) {
  EXPECT_TRUE(SameSecret("0123456789abcdef", "0123456789abcdef"));
  for (const char* other : {"0123456789abcdeF", "0123456789abcde", "0123456789abcdef0", "", "x"}) {
    EXPECT_FALSE(SameSecret("0123456789abcdef", other)) << other;
  }
  // Two empty strings count as different, so an empty secret does not match even itself.
  EXPECT_FALSE(SameSecret("", ""));
}

// Opening a fifo for reading normally blocks until a writer appears, and none does here; the time
// limit shows that construction does not wait for one.
TEST(ApiTokenTest, AFifoOrAShortTokenIsRefusedAtOnceAndSaysWhy) {
  ScratchFolder folder;
  const std::string fifo = folder / "token-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string shortToken = folder.Write("short", "abc\n");
  for (const auto& [path, why] : {std::pair{fifo, std::string("not a regular file")},
                                  std::pair{shortToken, std::string("shorter than 16")}}) {
    std::vector<std::string> log;
    const auto start = std::chrono::steady_clock::now();
    const ApiToken token(path, [&log](std::string_view line) { log.emplace_back(line); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The header carries exactly what the short file holds, yet the verdict is kNotConfigured: a
    // refused file leaves no usable token behind.
    EXPECT_EQ(token.Check("Bearer abc"), ApiToken::Verdict::kNotConfigured);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(why), std::string::npos) << log[0];
    // The log gives the reason for the refusal without quoting the rejected token.
    EXPECT_EQ(log[0].find("abc"), std::string::npos) << log[0];
  }
}

}  // namespace
}  // namespace netsession::recorder::test
