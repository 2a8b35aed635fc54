// Recovery after an interrupted write: the file is cut after its last whole record and reads
// to its end again; a file that cannot be trusted at all is left as it is.
#include <gtest/gtest.h>

#include "recording/reader.h"
#include "recording/recovery.h"
#include "recording_files.h"

namespace recording_test {
namespace {

namespace layout = rec::layout;
using rec::ReadStatus;

// Damages a recording on disk, lets RecoverFile repair it in place, and compares the result with
// the undamaged bytes kept in memory. The recovery reports how the reading ended, how many bytes
// were kept and cut, and a summary of the remaining records. The tests check both this report and
// the file itself. A missing or incomplete header is the case where nothing may be changed.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRecording(path_, messages_);
    bytes_ = ReadBytes(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Decodes the bytes in memory and not the file, so the answer stays right after a test has
  // overwritten the file.
  size_t HeaderLength() const { return rec::DecodeHeader(bytes_).length; }

  const std::string path_ = TempPath("recovery_test.nsrec");
  const std::vector<TimedMessage> messages_ = SampleMessages();
  Bytes bytes_;
};

TEST_F(RecoveryTest, AWholeFileIsLeftAsItIs) {
  const rec::Recovery recovery = rec::RecoverFile(path_);
  ASSERT_TRUE(recovery.recovered) << recovery.error;
  EXPECT_EQ(recovery.tail, ReadStatus::kEnd);
  EXPECT_EQ(recovery.cutBytes, 0u);
  EXPECT_EQ(recovery.keptBytes, bytes_.size());
  // Compares the content and not just the size, so a rewrite of a good file with other bytes would
  // be noticed.
  EXPECT_EQ(ReadBytes(path_), bytes_);
  EXPECT_EQ(recovery.header.host, SampleHeader().host);
  // The summary of what remains, as an index entry needs it.
  EXPECT_EQ(recovery.summary.records, messages_.size());
  // The times span all records, the login reply included, while the frame and group values below
  // count video only: 3 frames among 4 records.
  EXPECT_EQ(recovery.summary.firstMicros, messages_.front().micros);
  EXPECT_EQ(recovery.summary.lastMicros, messages_.back().micros);
  EXPECT_EQ(recovery.summary.videoFrames, 3u);
  EXPECT_EQ(recovery.summary.firstGroupId, 1u);
  EXPECT_EQ(recovery.summary.lastGroupId, 2u);
}

TEST_F(RecoveryTest, ATornTailAtEveryOffsetIsCutAtTheLastWholeRecord) {
  // Counts back from the end of the file: the last record takes its message plus the fixed
  // overhead.
  const size_t lastRecordStart =
      bytes_.size() - layout::kRecordOverhead - messages_.back().message.size();
  // Starts one byte into the last record, as a cut exactly at its start would leave a file that
  // ends normally. The full size is left out for the same reason.
  for (size_t size = lastRecordStart + 1; size < bytes_.size(); ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    WriteBytes(path_, Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(size)));
    const rec::Recovery recovery = rec::RecoverFile(path_);
    ASSERT_TRUE(recovery.recovered) << recovery.error;
    EXPECT_EQ(recovery.tail, ReadStatus::kTorn);
    EXPECT_EQ(recovery.keptBytes, lastRecordStart);
    // Kept and cut bytes add up to the size before recovery. A file with 5 bytes of the last
    // record reports 5 cut bytes.
    EXPECT_EQ(recovery.cutBytes, size - lastRecordStart);
    EXPECT_EQ(recovery.summary.records, messages_.size() - 1);
    // The bytes kept are the original ones, so recovery shortens the file and does not alter what
    // stays.
    EXPECT_EQ(ReadBytes(path_),
              Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(lastRecordStart)));
    // Recovered once, the file is whole.
    EXPECT_EQ(rec::RecoverFile(path_).tail, ReadStatus::kEnd);
  }
}

TEST_F(RecoveryTest, DamageCutsTheFileBeforeTheDamagedRecord) {
  Bytes damaged = bytes_;
  const size_t secondRecord =
      HeaderLength() + layout::kRecordOverhead + messages_[0].message.size();
  // Flipping all bits is certain to change the byte, whatever it was. The length field is
  // untouched, so the record still looks complete and only its checksum gives it away.
  damaged[secondRecord + layout::kRecOffMessage + 20] ^= 0xFF;
  WriteBytes(path_, damaged);
  const rec::Recovery recovery = rec::RecoverFile(path_);
  ASSERT_TRUE(recovery.recovered) << recovery.error;
  EXPECT_EQ(recovery.tail, ReadStatus::kCorrupt);
  EXPECT_NE(recovery.tailError.find("checksum"), std::string::npos) << recovery.tailError;
  // Everything from the damaged record on is dropped, including the two intact records after it.
  // Only the login reply remains.
  EXPECT_EQ(recovery.keptBytes, secondRecord);
  EXPECT_EQ(recovery.summary.records, 1u);
  EXPECT_EQ(std::filesystem::file_size(path_), secondRecord);
}

TEST_F(RecoveryTest, AFileWithoutAWholeHeaderIsLeftAlone) {
  // One byte short of a whole header is the closest case to a usable file.
  const Bytes cut(bytes_.begin(), bytes_.begin() + static_cast<long>(HeaderLength() - 1));
  WriteBytes(path_, cut);
  const rec::Recovery recovery = rec::RecoverFile(path_);
  EXPECT_FALSE(recovery.recovered);
  EXPECT_NE(recovery.error.find("cut short"), std::string::npos) << recovery.error;
  // Without a header there is no point to cut at, so the file keeps its bytes and the caller
  // decides what happens to it.
  EXPECT_EQ(ReadBytes(path_), cut);

  // A missing file is reported in the same way, through the flag and an error text.
  const rec::Recovery missing = rec::RecoverFile(path_ + ".missing");
  EXPECT_FALSE(missing.recovered);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace recording_test
