// The file header: what is written reads back, and every damaged or foreign start is named.
#include <gtest/gtest.h>

#include "recording/header.h"
#include "recording_files.h"
#include "wire/little_endian.h"

namespace recording_test {
namespace {

namespace layout = rec::layout;
namespace wire = netsession::wire;
using rec::HeaderStatus;

// Encodes a sample header, changes or shortens the bytes, and checks what the decoder makes of
// them. Each test starts from a header that encodes properly, so a refusal comes from the one
// change made to it. The decoder's answer has a status, a length and an error text. The tests
// cover all three, because a caller uses the status to choose between going on, reading more and
// giving up.
Bytes Encoded(const rec::Header& header = SampleHeader()) {
  std::string error;
  Bytes bytes = rec::EncodeHeader(header, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

TEST(HeaderTest, ReadsBackWhatWasWritten) {
  const rec::Header written = SampleHeader();
  const Bytes bytes = Encoded(written);
  // The three texts are the only parts that vary in size. With the sample they add 6 + 9 + 6 = 21
  // bytes to the minimum, and the device info is already counted in that minimum.
  EXPECT_EQ(bytes.size(), layout::kMinHeaderLength + written.deviceName.size() +
                              written.host.size() + written.user.size());
  // The stored length covers the whole header, texts included, so it is also the offset where the
  // first record starts.
  EXPECT_EQ(wire::Get32(bytes.data() + layout::kOffHeaderLength), bytes.size());

  const rec::HeaderResult read = rec::DecodeHeader(bytes);
  ASSERT_EQ(read.status, HeaderStatus::kWhole) << read.error;
  EXPECT_EQ(read.length, bytes.size());
  EXPECT_EQ(read.header.version, layout::kFormatVersion);
  EXPECT_EQ(read.header.createdMicros, written.createdMicros);
  EXPECT_EQ(read.header.deviceName, written.deviceName);
  EXPECT_EQ(read.header.host, written.host);
  EXPECT_EQ(read.header.port, written.port);
  EXPECT_EQ(read.header.user, written.user);
  EXPECT_EQ(read.header.deviceInfo, written.deviceInfo);
}

TEST(HeaderTest, EmptyTextsAndTheLongestTextsFit) {
  rec::Header header = SampleHeader();
  header.deviceName.clear();
  // Exactly the maximum must still pass. The next test takes one character more and is refused.
  header.user = std::string(layout::kMaxTextLength, 'u');
  const rec::HeaderResult read = rec::DecodeHeader(Encoded(header));
  ASSERT_EQ(read.status, HeaderStatus::kWhole) << read.error;
  EXPECT_EQ(read.header.deviceName, "");
  EXPECT_EQ(read.header.user, header.user);
}

TEST(HeaderTest, RefusesToWriteATextTooLong) {
  rec::Header header = SampleHeader();
  header.host = std::string(layout::kMaxTextLength + 1, 'h');
  std::string error;
  // An empty result is how the encoder reports failure, with the reason left in the error string.
  EXPECT_TRUE(rec::EncodeHeader(header, &error).empty());
  EXPECT_NE(error.find("longer than 255"), std::string::npos) << error;
}

TEST(HeaderTest, EveryCutHeaderAsksForMore) {
  const Bytes bytes = Encoded();
  // Starts at 0, so an empty input counts as short and not as foreign. Stops before the full size,
  // which would decode as whole.
  for (size_t size = 0; size < bytes.size(); ++size) {
    const rec::HeaderResult read = rec::DecodeHeader({bytes.data(), size});
    EXPECT_EQ(read.status, HeaderStatus::kShort) << size << " bytes";
    // The length asked for is larger than what was given and never beyond the real header. A
    // caller that reads up to that length and decodes again therefore makes progress and does not
    // read into the records.
    EXPECT_GT(read.length, size) << size << " bytes";
    EXPECT_LE(read.length, bytes.size()) << size << " bytes";
  }
}

TEST(HeaderTest, NamesEveryDamagedOrForeignStart) {
  struct Case {
    const char* name;
    // Changes the encoded header in place, or replaces it altogether as the raw messages case
    // does. The lambdas capture nothing, so they convert to plain function pointers.
    void (*damage)(Bytes&);
    HeaderStatus status;
    const char* errorPart;
  };
  // Several cases sit right at a limit. A text length of 200 is allowed in itself but runs past
  // the sample's 21 bytes of text, while 256 is one above the maximum. The absurd header length
  // must come back as corrupt and not as short, or a caller would go on to ask for about 4 GB.
  const Case cases[] = {
      {"bad magic", [](Bytes& b) { b[1] = 'X'; }, HeaderStatus::kNotRecording, "no magic"},
      {"magic of a text-mode copy", [](Bytes& b) { b[6] = '\n'; }, HeaderStatus::kNotRecording,
       "no magic"},
      {"raw messages of an older --record", [](Bytes& b) { b = LoginReply(); },
       HeaderStatus::kRawMessages, "older netsession-cli"},
      {"future version",
       [](Bytes& b) { wire::Put16(b.data() + layout::kOffVersion, layout::kFormatVersion + 1); },
       HeaderStatus::kFutureVersion, "format version 2 is newer"},
      {"version 0", [](Bytes& b) { wire::Put16(b.data() + layout::kOffVersion, 0); },
       HeaderStatus::kCorrupt, "version 0"},
      {"header length below the fixed part",
       [](Bytes& b) { wire::Put32(b.data() + layout::kOffHeaderLength, 20); },
       HeaderStatus::kCorrupt, "length 20"},
      {"absurd header length",
       [](Bytes& b) { wire::Put32(b.data() + layout::kOffHeaderLength, 0xFFFFFFF0); },
       HeaderStatus::kCorrupt, "impossible header"},
      {"text running past the header",
       [](Bytes& b) { wire::Put16(b.data() + layout::kOffTexts, 200); }, HeaderStatus::kCorrupt,
       "texts"},
      {"text longer than allowed", [](Bytes& b) { wire::Put16(b.data() + layout::kOffTexts, 256); },
       HeaderStatus::kCorrupt, "texts"},
      {"texts shorter than the header",
       [](Bytes& b) {
         // The extra byte and the raised length agree with each other, so the header is complete
         // but its texts end one byte early. Without the new length the byte would simply lie
         // after the header.
         b.push_back(0);
         wire::Put32(b.data() + layout::kOffHeaderLength, static_cast<uint32_t>(b.size()));
       },
       HeaderStatus::kCorrupt, "texts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Encoded again for each case, so no damage carries over to the next one.
    Bytes bytes = Encoded();
    c.damage(bytes);
    const rec::HeaderResult read = rec::DecodeHeader(bytes);
    EXPECT_EQ(read.status, c.status);
    EXPECT_NE(read.error.find(c.errorPart), std::string::npos) << read.error;
  }
}

}  // namespace
}  // namespace recording_test
