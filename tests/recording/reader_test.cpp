// Reading a recording back: whole records in order, a torn tail told apart from damage, and
// files this reader cannot use refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "recording/crc32.h"
#include "recording/reader.h"
#include "recording_files.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace recording_test {
namespace {

namespace layout = rec::layout;
namespace wire = netsession::wire;
using rec::ReadStatus;

// Writes a small recording, damages or shortens it at known offsets, and checks how far the reader
// gets and what it reports. ReadAll drains a file into this struct: the records, the status that
// ended the loop, the count of whole bytes and the error text. The fixture keeps the undamaged
// bytes and the end offset of each record in memory. Tests build their variants from those and
// write them over the same path.
struct ReadBack {
  std::vector<TimedMessage> records;
  ReadStatus end = ReadStatus::kRecord;
  uint64_t wholeBytes = 0;
  std::string error;
};

// A failed open is reported here and returns the initial values, with the end status still at
// kRecord. A finished read cannot leave that status, so the two stay distinct.
ReadBack ReadAll(const std::string& path) {
  std::string openError;
  const std::unique_ptr<rec::Reader> reader = rec::Reader::Open(path, &openError);
  EXPECT_NE(reader, nullptr) << openError;
  ReadBack back;
  if (!reader) return back;
  rec::Record record;
  // The status is stored by the loop condition itself, so the one that ends the loop is kept for
  // the checks.
  while ((back.end = reader->Next(record)) == ReadStatus::kRecord) {
    back.records.push_back(
        {record.receivedMicros, Bytes(record.message.begin(), record.message.end())});
  }
  // One more call after the end must give the same status, so a caller may ask again without
  // getting a record from beyond the damage.
  EXPECT_EQ(reader->Next(record), back.end) << "the end status repeats";
  back.wholeBytes = reader->wholeBytes();
  back.error = reader->error();
  return back;
}

// Offsets in the file where each record ends, the header's end first.
std::vector<size_t> RecordEnds(const std::vector<TimedMessage>& messages, size_t headerLength) {
  // With the header's end at index 0, entry i is both the end of record i and the start of the one
  // after it. It also means that entry i has exactly i whole records before it.
  std::vector<size_t> ends = {headerLength};
  for (const TimedMessage& m : messages)
    ends.push_back(ends.back() + layout::kRecordOverhead + m.message.size());
  return ends;
}

class ReaderTest : public ::testing::Test {
 protected:
  // The order matters: the offsets need the header length, which is decoded from the bytes just
  // read. The last check ties the computed layout to the real file, since the tests below place
  // their cuts and damage by these offsets.
  void SetUp() override {
    WriteRecording(path_, messages_);
    bytes_ = ReadBytes(path_);
    ends_ = RecordEnds(messages_, rec::DecodeHeader(bytes_).length);
    ASSERT_EQ(ends_.back(), bytes_.size());
  }
  void TearDown() override { std::filesystem::remove(path_); }

  const std::string path_ = TempPath("reader_test.nsrec");
  const std::vector<TimedMessage> messages_ = SampleMessages();
  // The undamaged file. Tests copy from it and leave it unchanged, because the file on disk is
  // overwritten again and again.
  Bytes bytes_;
  std::vector<size_t> ends_;
};

TEST_F(ReaderTest, ReadsEveryRecordWithItsTime) {
  std::string error;
  const std::unique_ptr<rec::Reader> reader = rec::Reader::Open(path_, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->header().deviceName, SampleHeader().deviceName);
  EXPECT_EQ(reader->headerLength(), ends_.front());

  const ReadBack back = ReadAll(path_);
  EXPECT_EQ(back.end, ReadStatus::kEnd);
  ASSERT_EQ(back.records.size(), messages_.size());
  for (size_t i = 0; i < messages_.size(); ++i) {
    EXPECT_EQ(back.records[i].micros, messages_[i].micros) << i;
    EXPECT_EQ(back.records[i].message, messages_[i].message) << i;
  }
  EXPECT_EQ(back.wholeBytes, bytes_.size());
}

TEST_F(ReaderTest, AFileCutAnywhereAfterTheHeaderReadsAsWholeRecordsThenATornTail) {
  // Runs from the bare header to the full file, both included, so a recording without records and
  // a complete one are covered as well.
  for (size_t size = ends_.front(); size <= bytes_.size(); ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    WriteBytes(path_, Bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(size)));
    // Finds the first end beyond the cut and steps back one, which gives the number of whole
    // records. With ends 100, 150 and 190, a cut at 170 finds index 2 and gives 1; a cut at
    // exactly 150 also gives 1.
    const size_t whole =
        static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), size) - ends_.begin() - 1);
    const ReadBack back = ReadAll(path_);
    EXPECT_EQ(back.records.size(), whole);
    EXPECT_EQ(back.wholeBytes, ends_[whole]);
    // A cut that falls exactly between two records cannot be told from a finished file, so it
    // reads as a normal end. Other cuts are torn.
    EXPECT_EQ(back.end, size == ends_[whole] ? ReadStatus::kEnd : ReadStatus::kTorn) << back.error;
  }
}

TEST_F(ReaderTest, ARecordWithWrongBytesIsCorruptAndEndsTheReading) {
  // Offsets within the third record (the second video message).
  const size_t at = ends_[2];
  const uint32_t length = static_cast<uint32_t>(messages_[2].message.size());
  // Builds a damage function for one length value. The value is captured by copy because it has to
  // outlive this call.
  auto setLength = [](uint32_t value) {
    return [value](Bytes& b, size_t record) {
      wire::Put32(b.data() + record + layout::kRecOffLength, value);
    };
  };
  struct Case {
    const char* name;
    // Some of the damage functions capture local values, so a plain function pointer would not
    // hold them.
    std::function<void(Bytes&, size_t)> damage;
    const char* errorPart;
  };
  // The length is checked before the checksum, so impossible lengths are named as such. A length
  // one short is plausible in itself: the checksum is then looked for one byte early and does not
  // match.
  const Case cases[] = {
      {"length 0", setLength(0), "impossible message length 0"},
      {"length below a common header", setLength(15), "impossible message length 15"},
      {"length above the message limit", setLength(layout::kMaxMessageLength + 1),
       "impossible message length"},
      {"absurd length", setLength(0xFFFFFFFF), "impossible message length"},
      {"length one short", setLength(length - 1), "checksum"},
      {"a payload byte flipped",
       [&](Bytes& b, size_t record) { b[record + layout::kRecOffMessage + 50] ^= 1; }, "checksum"},
      {"the time changed",
       [](Bytes& b, size_t record) { b[record + layout::kRecOffMicros] ^= 0x80; }, "checksum"},
      {"the checksum changed",
       [&](Bytes& b, size_t record) { b[record + layout::kRecOffMessage + length] ^= 1; },
       "checksum"},
      {"a message whose header disagrees with the record, checksum fixed up",
       [&](Bytes& b, size_t record) {
         uint8_t* message = b.data() + record + layout::kRecOffMessage;
         // The message now claims a payload of 1 byte, while the record still stores the full
         // message length.
         wire::Put32(message + netsession::format::kOffPayloadLength, 1);
         // The checksum covers the record from its first byte to the end of the message and is
         // stored right after it. With it recomputed, the record passes that check and only the
         // comparison of the two lengths can refuse it.
         wire::Put32(message + length,
                     rec::Crc32(0, b.data() + record, layout::kRecOffMessage + length));
       },
       "announces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = bytes_;
    c.damage(damaged, at);
    WriteBytes(path_, damaged);
    const ReadBack back = ReadAll(path_);
    EXPECT_EQ(back.end, ReadStatus::kCorrupt);
    EXPECT_EQ(back.records.size(), 2u);
    // The whole bytes end where the damaged record starts, which is the offset a recovery can cut
    // at. The intact fourth record is not counted.
    EXPECT_EQ(back.wholeBytes, at);
    EXPECT_NE(back.error.find(c.errorPart), std::string::npos) << back.error;
    EXPECT_NE(back.error.find("at byte " + std::to_string(at)), std::string::npos) << back.error;
  }
}

TEST_F(ReaderTest, RefusesFilesItCannotUseWithTheReason) {
  // The messages one after another, with no file header and no record framing around them.
  Bytes raw;
  for (const TimedMessage& m : messages_) raw.insert(raw.end(), m.message.begin(), m.message.end());
  Bytes future = bytes_;
  wire::Put16(future.data() + layout::kOffVersion, layout::kFormatVersion + 1);
  const struct {
    const char* name;
    Bytes bytes;
    const char* errorPart;
  } cases[] = {
      {"empty file", {}, "cut short"},
      {"header cut short", Bytes(bytes_.begin(), bytes_.begin() + 40), "cut short"},
      {"raw messages of an older --record", raw, "older netsession-cli --record"},
      {"future version", future, "newer"},
      {"something else", Bytes(200, 'x'), "not a netsession recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, c.bytes);
    std::string error;
    EXPECT_EQ(rec::Reader::Open(path_, &error), nullptr);
    // The error names the file as well as the reason, so it can be shown to a user as it is.
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
  std::string error;
  // A path that does not exist fails at opening, before any content is judged, and has its own
  // wording.
  EXPECT_EQ(rec::Reader::Open(path_ + ".missing", &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(Crc32Test, MatchesTheCommonCheckValue) {
  const char* text = "123456789";
  // This is the published check value of the common CRC-32 for these nine digits, so the checksums
  // can be verified with other tools.
  EXPECT_EQ(rec::Crc32(0, reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
  // Continuing over a split gives the same value.
  const uint32_t first = rec::Crc32(0, reinterpret_cast<const uint8_t*>(text), 4);
  // The earlier result is passed in as the starting value: 4 bytes, then 5, give the same as 9 at
  // once. This allows a record to be summed in pieces.
  EXPECT_EQ(rec::Crc32(first, reinterpret_cast<const uint8_t*>(text) + 4, 5), 0xCBF43926u);
}

}  // namespace
}  // namespace recording_test
