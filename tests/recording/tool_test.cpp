// The recording tool's logic: times as it shows and takes them, the checks of verify, and cut.
#include <gtest/gtest.h>

#include "cut.h"
#include "recording/reader.h"
#include "recording/time_text.h"
#include "recording_files.h"
#include "scan.h"

namespace recording_test {
namespace {

namespace tool = netsession::recording_tool;

// Times are int64 microseconds since the Unix epoch, so text and number must agree exactly in both
// directions.
TEST(TimeTextTest, ShowsAndTakesUtcWithMicroseconds) {
  const int64_t micros = 1'798'146'303'250'000;  // 2026-12-24T21:05:03.25Z
  EXPECT_EQ(netsession::recording::UtcText(micros), "2026-12-24T21:05:03.250000Z");
  // A time before 1970 rounds down to the earlier second: -1 becomes second -1 plus 999999
  // microseconds, not a negative fraction.
  EXPECT_EQ(netsession::recording::UtcText(-1), "1969-12-31T23:59:59.999999Z");
  std::string error;
  // A short fraction counts from the left, so .25 means 250000 microseconds, the same as .250000.
  for (const char* text : {"2026-12-24T21:05:03.250000Z", "2026-12-24T21:05:03.25Z"}) {
    EXPECT_EQ(netsession::recording::ParseTime(text, 0, &error), micros) << text;
  }
  EXPECT_EQ(netsession::recording::ParseTime("2026-12-24T21:05:03Z", 0, &error), micros - 250'000);
  // A leading plus makes the text an offset in seconds from the second argument: 1000 + 2.5 s
  // gives 2501000. The UTC forms ignore that argument.
  EXPECT_EQ(netsession::recording::ParseTime("+2.5", 1000, &error), 1000 + 2'500'000);
  EXPECT_EQ(netsession::recording::ParseTime("+0", 1000, &error), 1000);
}

TEST(TimeTextTest, RefusesWhatIsNoTime) {
  // Most entries break one rule of a form that is otherwise accepted: a second sign, a unit, a
  // missing T or Z, an empty or seven-digit fraction, a day, month or hour out of range, or
  // trailing text. "+nan" is here because common number parsers take it.
  for (const char* text :
       {"", "+", "+-1", "+2s", "+nan", "2026-12-24 21:05:03Z", "2026-12-24T21:05:03",
        "2026-12-24T21:05:03.Z", "2026-12-24T21:05:03.1234567Z", "2026-02-30T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-12-24T25:00:00Z", "2026-12-24T21:05:03Zjunk", "soon"}) {
    std::string error;
    EXPECT_FALSE(netsession::recording::ParseTime(text, 0, &error).has_value()) << text;
    EXPECT_NE(error.find("is no time"), std::string::npos) << text;
  }
}

class ToolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Removing a path that does not exist returns false and does not throw, so tests that never
    // write output_ can share this.
    for (const std::string& path : {input_, output_}) std::filesystem::remove(path);
  }

  const std::string input_ = TempPath("tool_in.nsrec");
  const std::string output_ = TempPath("tool_out.nsrec");
};

TEST_F(ToolTest, ScanFindsTheFirstProblemAndWhere) {
  const int64_t t = 1'790'000'000'000'000;
  const struct {
    const char* name;
    std::vector<TimedMessage> messages;
    // Matched as a substring. The texts stop after "byte " so that no case depends on the exact
    // offset, and record numbers count from 0, so record 2 is the third message.
    const char* problem;  // empty: none
  } cases[] = {
      {"sound", SampleMessages(), ""},
      {"equal times", {{t, LoginReply()}, {t, VideoMessage(1, 5)}, {t, VideoMessage(1, 5)}}, ""},
      {"a time that goes back",
       {{t, LoginReply()}, {t + 10, VideoMessage(1, 5)}, {t + 9, VideoMessage(1, 5)}},
       "time goes back by 1 us (record 2, byte "},
      {"a group that comes back",
       {{t, VideoMessage(1, 5)}, {t + 1, VideoMessage(2, 5)}, {t + 2, VideoMessage(1, 5)}},
       "frame group 1 comes back after a later group (record 2, byte "},
      {"group ids that start again after a new login",
       {{t, LoginReply()},
        {t + 1, VideoMessage(1, 5)},
        {t + 2, VideoMessage(2, 5)},
        {t + 3, LoginReply()},
        {t + 4, VideoMessage(1, 5)}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecording(input_, c.messages);
    const tool::Scan scan = tool::ScanFile(input_);
    EXPECT_TRUE(scan.opened);
    // The record that causes the problem is counted too.
    EXPECT_EQ(scan.summary.records, c.messages.size());
    // An empty string is found in any text, so the sound cases need an exact comparison or they
    // could never fail.
    if (*c.problem == '\0') {
      EXPECT_EQ(scan.problem, "");
    } else {
      EXPECT_NE(scan.problem.find(c.problem), std::string::npos) << scan.problem;
    }
  }
}

TEST_F(ToolTest, ScanCountsGroupsAndReportsATornTail) {
  WriteRecording(input_, SampleMessages());
  tool::Scan scan = tool::ScanFile(input_);
  EXPECT_EQ(scan.loginReplies, 1u);
  EXPECT_EQ(scan.groups, 2u);
  EXPECT_EQ(scan.fileBytes, std::filesystem::file_size(input_));

  Bytes bytes = ReadBytes(input_);
  // One missing byte is enough to tear the last record; the ones before it stay whole and are
  // still counted.
  bytes.pop_back();
  WriteBytes(input_, bytes);
  scan = tool::ScanFile(input_);
  EXPECT_EQ(scan.end, rec::ReadStatus::kTorn);
  EXPECT_NE(scan.problem.find("ends inside a record"), std::string::npos) << scan.problem;
  EXPECT_EQ(scan.summary.records, SampleMessages().size() - 1);
}

// Reads until the first status that is not a record, so a torn file looks like a shorter one here.
// A file that cannot be opened fails the test and yields an empty list.
std::vector<TimedMessage> Records(const std::string& path) {
  std::string error;
  const auto reader = rec::Reader::Open(path, &error);
  EXPECT_NE(reader, nullptr) << error;
  std::vector<TimedMessage> records;
  if (!reader) return records;
  rec::Record record;
  while (reader->Next(record) == rec::ReadStatus::kRecord) {
    records.push_back({record.receivedMicros, Bytes(record.message.begin(), record.message.end())});
  }
  return records;
}

TEST_F(ToolTest, CutCopiesTheRangeFromAGroupStartUnderTheInputHeader) {
  // Groups 1, 2 and 3 of three frames each, 10 ms apart, after the login reply.
  const int64_t t = 1'790'000'000'000'000;
  std::vector<TimedMessage> messages = {{t, LoginReply()}};
  // i / 3 + 1 gives groups 1,1,1,2,2,2,3,3,3 at t + 10 to t + 90 ms. The lengths 20 to 28 all
  // differ, so a swapped frame would show.
  for (uint32_t i = 0; i < 9; ++i)
    messages.push_back({t + 10'000 * (i + 1), VideoMessage(i / 3 + 1, 20 + i)});
  WriteRecording(input_, messages);

  // From inside group 1 (the second frame) to the end of the second frame of group 3.
  const tool::CutResult cut = tool::CutRecording(input_, output_, {"+0.025", "+0.08"});
  ASSERT_TRUE(cut.written) << cut.error;
  const std::vector<TimedMessage> copied = Records(output_);
  // The start, t + 25 ms, moves forward past group 1's last frame at 30 ms to group 2 at 40 ms.
  // The end is exclusive, so the frame at exactly 80 ms stays out, leaving 40, 50, 60 and 70 ms.
  // Stopping here on a wrong count also keeps messages[4 + i] within bounds.
  ASSERT_EQ(copied.size(), 4u) << "group 2 whole and the first frame of group 3";
  for (size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].micros, messages[4 + i].micros) << i;
    EXPECT_EQ(copied[i].message, messages[4 + i].message) << i;
  }
  EXPECT_EQ(cut.records, 4u);
  EXPECT_EQ(cut.firstMicros, messages[4].micros);
  EXPECT_EQ(cut.lastMicros, messages[7].micros);
  const tool::Scan scan = tool::ScanFile(output_);
  EXPECT_EQ(scan.problem, "");
  EXPECT_EQ(scan.header.deviceName, SampleHeader().deviceName);
  EXPECT_EQ(scan.header.deviceInfo, SampleHeader().deviceInfo);

  // The same range in UTC, and the whole file without a range.
  const tool::CutResult utc = tool::CutRecording(
      input_, output_,
      {netsession::recording::UtcText(t + 25'000), netsession::recording::UtcText(t + 80'000)});
  // output_ still holds the first cut, so this also shows that an existing output is replaced.
  ASSERT_TRUE(utc.written) << utc.error;
  EXPECT_EQ(Records(output_).size(), 4u);
  // With both ends left empty nothing is skipped, and the login reply ahead of the first group is
  // copied as well.
  ASSERT_TRUE(tool::CutRecording(input_, output_, {}).written);
  EXPECT_EQ(Records(output_).size(), messages.size());
}

TEST_F(ToolTest, CutRefusesAndLeavesNoOutput) {
  WriteRecording(input_, SampleMessages());
  const struct {
    const char* name;
    tool::CutRange range;
    std::string output;
    const char* error;
  } cases[] = {
      {"empty range", {"+10", "+20"}, output_, "no records in that range"},
      {"range the wrong way", {"+0.02", "+0.01"}, output_, "--from must come before --to"},
      {"bad time", {"yesterday", ""}, output_, "is no time"},
      {"output is the input", {}, input_, "would replace the input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tool::CutResult cut = tool::CutRecording(input_, c.output, c.range);
    EXPECT_FALSE(cut.written);
    EXPECT_NE(cut.error.find(c.error), std::string::npos) << cut.error;
    // Checked in every case, so a refused cut must not leave even an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(output_));
  }
  EXPECT_EQ(Records(input_).size(), SampleMessages().size()) << "the input is untouched";

  Bytes torn = ReadBytes(input_);
  // Three bytes short, the file ends within its last record. Cut then refuses the whole job and
  // does not keep the whole records before the tear.
  torn.resize(torn.size() - 3);
  WriteBytes(input_, torn);
  const tool::CutResult cut = tool::CutRecording(input_, output_, {});
  EXPECT_FALSE(cut.written);
  EXPECT_NE(cut.error.find("ends inside a record"), std::string::npos) << cut.error;
  EXPECT_FALSE(std::filesystem::exists(output_));
}

}  // namespace
}  // namespace recording_test
