// Decoding of complete messages into event codes and event fields.
#include "protocol/decode.h"

#include "protocol/framing.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

// Copies hand-built messages into a session's receive buffer and checks three results of decoding:
// the returned event word, the event fields in the session, and what is written back to the stored
// device info. That device info is the state that links one message to the next, because changes
// and toggles are found by comparing a message with it. Most tests call DecodeMessage or
// DecodeStatus directly through DecodeTest, whose parameterised subclasses each take one table
// row. The last two tests log in and receive through the fixture instead, to show that the login
// reply supplies the first reference.
constexpr uint32_t kM51Q = format::kDeviceKindM51Q;

class DecodeTest : public SessionTest {
 public:
  void SetUp() override {
    // Goes first, because SetInfo writes through the session that the base fixture provides.
    SessionTest::SetUp();
    // The default block agrees with default video and audio messages, so a test that sets one
    // message field gets one change flag.
    SetInfo(DeviceInfoFields{});
  }

  void SetInfo(const DeviceInfoFields& fields) {
    // Replaces the reference that the next message is compared with, without going through a
    // login.
    Bytes block = DeviceInfoBlock(fields);
    std::memcpy(session->deviceInfo, block.data(), block.size());
  }

  Bytes Info() const {
    // Returns a copy, so a snapshot taken before decoding is not altered by it.
    return Bytes(session->deviceInfo, session->deviceInfo + format::kDeviceInfoSize);
  }

  // Places the message at the start of rxBuffer, as framing leaves it, and decodes it.
  uint32_t Decode(const Bytes& message) {
    // Overwrites just the length of the message. Older bytes stay behind it in the buffer, and the
    // short-message test depends on that.
    std::memcpy(session->rxBuffer, message.data(), message.size());
    // The decoder's bound: bytes of rxBuffer beyond this length do not belong to the message.
    session->messageLength = static_cast<int32_t>(message.size());
    return DecodeMessage(session, KindOf(message));
  }

  static int32_t KindOf(const Bytes& message) {
    // Reads four bytes, so the message must have at least that many. A magic that is neither video
    // nor audio is passed on as control.
    uint32_t magic = wire::Get32(message.data());
    if (magic == format::kMagicVide) return RECV_VIDE;
    if (magic == format::kMagicAudi) return RECV_AUDI;
    return RECV_CTRL;
  }

  // Event fields set to values no decoding produces, to show which ones an event sets.
  void MarkEventFields() {
    session->data = session->rxBuffer + 5000;
    session->dataLength = 4321;
  }
  // Meaningful after MarkEventFields alone; the offset and the length here must be kept equal to
  // the ones set there.
  void ExpectEventFieldsUntouched() const {
    EXPECT_EQ(session->data, session->rxBuffer + 5000);
    EXPECT_EQ(session->dataLength, 4321);
  }
  void ExpectCommandAndPayload(const Bytes& message) const {
    EXPECT_EQ(session->data, session->rxBuffer + format::kOffCommand);
    // The data of a control message starts at its command, not behind it, so the four command
    // letters count. A 24-byte event message has 24 - 16 = 8 bytes of data.
    EXPECT_EQ(session->dataLength, static_cast<int32_t>(message.size() - format::kOffCommand));
  }
};

// ---- Video change flags

struct VideoChangeCase {
  const char* name;
  DeviceInfoFields before;
  VideoFields video;
  // Change bits alone; the test adds EVENT_VIDEO.
  uint32_t flags;
  // The complete device info expected afterwards, so fields that must stay as they were are
  // checked too.
  DeviceInfoFields after;
};

// DecodeTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class VideoChangeTest : public DecodeTest, public ::testing::WithParamInterface<VideoChangeCase> {};

TEST_P(VideoChangeTest, ChangedFieldsAreFlaggedOnceAndRemembered) {
  const VideoChangeCase& c = GetParam();
  SetInfo(c.before);
  Bytes message = VideoMessage(c.video, Bytes(3, 0xAB));

  // This first decoding also stores the new values, which is why the same message decoded again
  // below must give a bare EVENT_VIDEO.
  EXPECT_EQ(Decode(message), EVENT_VIDEO | c.flags);
  EXPECT_EQ(Info(), DeviceInfoBlock(c.after));
  EXPECT_EQ(Decode(message), EVENT_VIDEO) << "the same values again carry no change";
}

// Single-field rows tie one header field to one flag and one stored field. In the zero-extended
// rows the stored value is wider than the header field: 0x0127 against 0x27 has the same low byte,
// yet it counts as a change and is stored as 0x27, so a comparison of low bytes alone would fail.
// AllChanged shows that the eight flags together fill bits 8 to 15. Designated initialisers must
// follow the declaration order of the members, hence param7 between param1 and param2.
INSTANTIATE_TEST_SUITE_P(
    Fields, VideoChangeTest,
    ::testing::Values(
        VideoChangeCase{"NothingChanged", {}, {}, 0, {}},
        VideoChangeCase{
            "Format", {}, {.format = 0x12}, VIDEO_FORMAT_CHANGED, {.videoFormat = 0x12}},
        VideoChangeCase{
            "Param1", {}, {.param1 = 0x91}, VIDEO_PARAM1_CHANGED, {.videoParam1 = 0x91}},
        VideoChangeCase{
            "Param2", {}, {.param2 = 0x92}, VIDEO_PARAM2_CHANGED, {.videoParam2 = 0x92}},
        VideoChangeCase{
            "Param3", {}, {.param3 = 0xBEEF}, VIDEO_PARAM3_CHANGED, {.videoParam3 = 0xBEEF}},
        VideoChangeCase{
            "Param4", {}, {.param4 = 0xC0DE}, VIDEO_PARAM4_CHANGED, {.videoParam4 = 0xC0DE}},
        VideoChangeCase{
            "Param5", {}, {.param5 = 0xD00D}, VIDEO_PARAM5_CHANGED, {.videoParam5 = 0xD00D}},
        VideoChangeCase{
            "Param6", {}, {.param6 = 0x96}, VIDEO_PARAM6_CHANGED, {.videoParam6 = 0x96}},
        VideoChangeCase{
            "Param7", {}, {.param7 = 0x97}, VIDEO_PARAM7_CHANGED, {.videoParam7 = 0x97}},
        VideoChangeCase{"Param7ComparedZeroExtended",
                        {.videoParam7 = 0x0127},
                        {.param7 = 0x27},
                        VIDEO_PARAM7_CHANGED,
                        {.videoParam7 = 0x27}},
        VideoChangeCase{"Param3ComparedZeroExtended",
                        {.videoParam3 = 0x00012333},
                        {.param3 = 0x2333},
                        VIDEO_PARAM3_CHANGED,
                        {.videoParam3 = 0x2333}},
        VideoChangeCase{"AllChanged",
                        {},
                        {.format = 1,
                         .param1 = 2,
                         .param7 = 3,
                         .param2 = 4,
                         .param3 = 5,
                         .param4 = 6,
                         .param5 = 7,
                         .param6 = 8},
                        0xFF00,
                        {.videoFormat = 1,
                         .videoParam1 = 2,
                         .videoParam7 = 3,
                         .videoParam2 = 4,
                         .videoParam3 = 5,
                         .videoParam4 = 6,
                         .videoParam5 = 7,
                         .videoParam6 = 8}}),
    CaseName());

// ---- Video fields, data and frame groups

TEST_F(DecodeTest, VideoCopiesHeaderValuesAndPointsAtItsPayload) {
  // A header length of 60 instead of the minimum 48 shows that the data offset comes from the
  // header itself. The message is 65 bytes long, which leaves 65 - 60 = 5 bytes of data.
  Bytes message = VideoMessage({.headerLength = 60,
                                .valueA = 0xA1A2A3A4,
                                .groupId = 0,
                                .valueC = 0xC1C2C3C4,
                                .frameByte = 0x33},
                               Bytes{9, 8, 7, 6, 5});
  // An exact match without a mask: new values in valueA, valueC and frameByte are copied but raise
  // no change flag.
  EXPECT_EQ(Decode(message), EVENT_VIDEO);
  EXPECT_EQ(session->videoValueA, 0xA1A2A3A4u);
  EXPECT_EQ(session->videoGroupId, 0u);
  EXPECT_EQ(session->videoValueC, 0xC1C2C3C4u);
  EXPECT_EQ(session->videoFrameByte, 0x33);
  EXPECT_EQ(session->data, session->rxBuffer + 60);
  EXPECT_EQ(session->dataLength, 5);
  EXPECT_EQ(session->extraData, nullptr) << "only M51Q devices get extraData";
}

TEST_F(DecodeTest, FrameGroupsAreCountedByTheirId) {
  // Starts as if group 7 were open with no frame counted and the group before it had 42 frames.
  session->groupId = 7;
  session->groupFrames = 0;
  session->lastGroupFrames = 42;
  struct Frame {
    uint32_t groupId;
    int32_t groupFrames;
    int32_t lastGroupFrames;
  };
  // Three frames of group 7 count 1, 2, 3 while the last total stays 42. The first frame of group
  // 8 moves the 3 to lastGroupFrames and restarts the count at 1. Going back to 7 opens a new
  // group: the count is 1 again, not 4, and the last total is the 2 frames of group 8.
  const Frame frames[] = {{7, 1, 42}, {7, 2, 42}, {7, 3, 42}, {8, 1, 3}, {8, 2, 3}, {7, 1, 2}};
  for (const Frame& f : frames) {
    // The mask drops the flag bits, so just the kind of event is compared.
    EXPECT_EQ(Decode(VideoMessage({.groupId = f.groupId})) & EVENT_MASK, EVENT_VIDEO);
    EXPECT_EQ(session->groupId, f.groupId);
    EXPECT_EQ(session->videoGroupId, f.groupId);
    EXPECT_EQ(session->groupFrames, f.groupFrames);
    EXPECT_EQ(session->lastGroupFrames, f.lastGroupFrames);
  }
}

TEST_F(DecodeTest, FirstVideoWithGroupZeroContinuesTheInitialGroup) {
  EXPECT_EQ(Decode(VideoMessage({.groupId = 0})), EVENT_VIDEO);
  // The session starts with group id 0 and no frames, so a frame with id 0 raises the count from 0
  // to 1, and there is no finished group to report.
  EXPECT_EQ(session->groupFrames, 1);
  EXPECT_EQ(session->lastGroupFrames, 0);
}

TEST_F(DecodeTest, M51QVideoPointsExtraDataAtOffset48) {
  // The device kind in the stored device info, not the message, decides whether extraData is set.
  SetInfo({.deviceKind = kM51Q});
  EXPECT_EQ(Decode(VideoMessage({.headerLength = 56}, Bytes(4, 1))) & EVENT_MASK, EVENT_VIDEO);
  // extraData is fixed at offset 48 while data follows the header length, so the distance between
  // them is the size of the extra bytes: 56 - 48 = 8.
  EXPECT_EQ(session->extraData, session->rxBuffer + 48);
  EXPECT_EQ(session->data, session->rxBuffer + 56);

  EXPECT_EQ(Decode(VideoMessage({.headerLength = 48}, Bytes(4, 1))) & EVENT_MASK, EVENT_VIDEO);
  EXPECT_EQ(session->extraData, session->rxBuffer + 48);
  EXPECT_EQ(session->extraData, session->data) << "a 48-byte header has no extra bytes";
}

TEST_F(DecodeTest, OtherDevicesNeverGetExtraData) {
  // Headers longer than 48 bytes are included because length alone must not produce extraData.
  for (uint32_t headerLength : {48u, 56u, 200u}) {
    Decode(VideoMessage({.headerLength = headerLength}, Bytes(4, 1)));
    EXPECT_EQ(session->extraData, nullptr);
  }
}

TEST_F(DecodeTest, VideoCarriesItsStatusFlags) {
  // In 0x41, bit 0 gives STATUS_FLAG0 and bit 6 differs from the stored 0, which gives
  // STATUS_TOGGLED. The 0x7F bytes add nothing for this device kind.
  EXPECT_EQ(Decode(VideoMessage({.status = {0x41, 0x7F, 0x7F, 0x7F}})),
            EVENT_VIDEO | STATUS_FLAG0 | STATUS_TOGGLED);
  // The first call stored bit 6, so the toggle is gone, while STATUS_FLAG0 follows the level of
  // its bit and is reported again.
  EXPECT_EQ(Decode(VideoMessage({.status = {0x41, 0x7F, 0x7F, 0x7F}})), EVENT_VIDEO | STATUS_FLAG0);
  const uint8_t* stored = session->deviceInfo + format::kInfoOffStatusBytes;
  EXPECT_EQ(Bytes(stored, stored + 4), (Bytes{0x41, 0, 0, 0})) << "bytes 1..3 are not kept";
}

TEST_F(DecodeTest, ToggleSeenInAnEventIsNotReportedAgainByVideo) {
  Bytes status{0x40, 0, 0, 0};
  // Events and video compare against the same stored status bytes. The event stores 0x40, so the
  // video with 0x40 sees no difference.
  EXPECT_EQ(Decode(CtrlMessage(format::kCmdEvent, status)), EVENT_EVNT | STATUS_TOGGLED);
  EXPECT_EQ(Decode(VideoMessage({.status = {0x40, 0, 0, 0}})), EVENT_VIDEO);
  // A toggle is a difference in either direction: bit 6 going from 1 back to 0 is reported too.
  EXPECT_EQ(Decode(CtrlMessage(format::kCmdEvent, Bytes{0, 0, 0, 0})), EVENT_EVNT | STATUS_TOGGLED);
}

TEST_F(DecodeTest, EventWithoutDataKeepsTheVideoData) {
  Bytes video = VideoMessage({}, Bytes(10, 1));
  ASSERT_EQ(Decode(video), EVENT_VIDEO);
  // These three commands set no data, so the pointer and length of the video remain. The messages
  // are at most 21 bytes long, so copying them into rxBuffer does not reach the payload at offset
  // 48 either.
  for (const Bytes& message :
       {CtrlMessage(format::kCmdServiceType, {0x04}), CtrlMessage(format::kCmdEventBegin),
        CtrlMessage(format::kCmdEventEnd)}) {
    Decode(message);
    EXPECT_EQ(session->data, session->rxBuffer + 48);
    EXPECT_EQ(session->dataLength, 10);
  }
}

// ---- Status flags

struct StatusCase {
  const char* name;
  uint32_t deviceKind;
  // The stored status bytes that the incoming ones are compared with; just bit 6 depends on them.
  std::array<uint8_t, 4> before;
  std::array<uint8_t, 4> status;
  uint32_t flags;
  // For kinds other than M51Q the first byte alone is stored, so the other three are expected to
  // equal those in before.
  std::array<uint8_t, 4> after;
};

class StatusTest : public DecodeTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, FlagsAndStoredStatusBytes) {
  const StatusCase& c = GetParam();
  SetInfo({.deviceKind = c.deviceKind, .statusBytes = c.before});
  // Calls DecodeStatus without a message around it, so the expected value holds flags and no event
  // code.
  EXPECT_EQ(DecodeStatus(session, c.status.data()), c.flags);
  const uint8_t* stored = session->deviceInfo + format::kInfoOffStatusBytes;
  EXPECT_EQ(Bytes(stored, stored + 4), Bytes(c.after.begin(), c.after.end()));
}

// A kind other than M51Q, for the rows in which the first status byte alone counts.
constexpr uint32_t kGen = FourCC("GEN1");

// For other kinds, bits 0 to 3 of the first byte share STATUS_FLAG0, bits 4 and 5 have their own
// flags, a change of bit 6 is the toggle and bit 7 is ignored. For M51Q, bit 3 of byte n gives
// flag n, and bit 4 counts in the first byte alone. Traced for M51QExample, 08 00 08 40: byte 0
// gives STATUS_FLAG0, byte 2 gives STATUS_FLAG2, and bit 6 of byte 3 goes from 0 to 1, which gives
// STATUS_TOGGLED. M51Q stores the four bytes.
INSTANTIATE_TEST_SUITE_P(
    Bits, StatusTest,
    ::testing::Values(
        StatusCase{"OtherNone", kGen, {}, {}, 0, {}},
        StatusCase{"OtherBit0", kGen, {}, {0x01, 0, 0, 0}, STATUS_FLAG0, {0x01, 0, 0, 0}},
        StatusCase{"OtherBit3", kGen, {}, {0x08, 0, 0, 0}, STATUS_FLAG0, {0x08, 0, 0, 0}},
        StatusCase{"OtherLowBits", kGen, {}, {0x0F, 0, 0, 0}, STATUS_FLAG0, {0x0F, 0, 0, 0}},
        StatusCase{"OtherBit4", kGen, {}, {0x10, 0, 0, 0}, STATUS_FLAG4, {0x10, 0, 0, 0}},
        StatusCase{"OtherBit5", kGen, {}, {0x20, 0, 0, 0}, STATUS_FLAG5, {0x20, 0, 0, 0}},
        StatusCase{"OtherBit6Set",
                   kGen,
                   {},
                   {0x41, 0, 0, 0},
                   STATUS_FLAG0 | STATUS_TOGGLED,
                   {0x41, 0, 0, 0}},
        StatusCase{"OtherBit6Steady",
                   kGen,
                   {0x41, 0, 0, 0},
                   {0x41, 0, 0, 0},
                   STATUS_FLAG0,
                   {0x41, 0, 0, 0}},
        StatusCase{"OtherBit6Cleared", kGen, {0x40, 0, 0, 0}, {0x00, 0, 0, 0}, STATUS_TOGGLED, {}},
        StatusCase{"OtherBit7Ignored", kGen, {}, {0x80, 0, 0, 0}, 0, {0x80, 0, 0, 0}},
        StatusCase{
            "OtherLaterBytesIgnored", kGen, {0, 1, 2, 3}, {0, 0x7F, 0x7F, 0x7F}, 0, {0, 1, 2, 3}},
        StatusCase{"OtherAllBits",
                   kGen,
                   {},
                   {0x7F, 0, 0, 0},
                   STATUS_FLAG0 | STATUS_FLAG4 | STATUS_FLAG5 | STATUS_TOGGLED,
                   {0x7F, 0, 0, 0}},
        StatusCase{"M51QExample",
                   kM51Q,
                   {},
                   {0x08, 0x00, 0x08, 0x40},
                   STATUS_FLAG0 | STATUS_FLAG2 | STATUS_TOGGLED,
                   {0x08, 0x00, 0x08, 0x40}},
        StatusCase{"M51QBit3OfEachByte",
                   kM51Q,
                   {},
                   {0x08, 0x08, 0x08, 0x08},
                   STATUS_FLAG0 | STATUS_FLAG1 | STATUS_FLAG2 | STATUS_FLAG3,
                   {8, 8, 8, 8}},
        StatusCase{
            "M51QBit4OfFirstByte", kM51Q, {}, {0x10, 0, 0, 0}, STATUS_FLAG4, {0x10, 0, 0, 0}},
        StatusCase{"M51QBit4OfLaterBytesIgnored",
                   kM51Q,
                   {},
                   {0, 0x10, 0x10, 0x10},
                   0,
                   {0, 0x10, 0x10, 0x10}},
        StatusCase{"M51QLowBitsAndBit5Ignored",
                   kM51Q,
                   {},
                   {0x27, 0x27, 0x27, 0x27},
                   0,
                   {0x27, 0x27, 0x27, 0x27}},
        StatusCase{
            "M51QToggleInLastByte", kM51Q, {0, 0, 0, 0x40}, {0, 0, 0, 0}, STATUS_TOGGLED, {}},
        StatusCase{"M51QBit6Steady",
                   kM51Q,
                   {0x40, 0x40, 0x40, 0x40},
                   {0x40, 0x40, 0x40, 0x40},
                   0,
                   {0x40, 0x40, 0x40, 0x40}},
        StatusCase{
            "M51QBit7Ignored", kM51Q, {}, {0x80, 0x80, 0x80, 0x80}, 0, {0x80, 0x80, 0x80, 0x80}}),
    CaseName());

// ---- Control messages

struct CtrlCase {
  const char* name;
  Bytes message;
  uint32_t event;
  // False means that data and dataLength must keep the values they had before the message.
  bool carriesData;
};

class CtrlDecodeTest : public DecodeTest, public ::testing::WithParamInterface<CtrlCase> {};

TEST_P(CtrlDecodeTest, CommandNamesTheEvent) {
  const CtrlCase& c = GetParam();
  // Has to precede Decode: without marks, an event that sets nothing would look like one that sets
  // the same values.
  MarkEventFields();
  EXPECT_EQ(Decode(c.message), c.event);
  if (c.carriesData) {
    ExpectCommandAndPayload(c.message);
    // Follows the pointer and compares the bytes, so data really leads to the command letters that
    // were sent.
    EXPECT_EQ(std::memcmp(session->data, &c.message[format::kOffCommand], 4), 0);
  } else {
    ExpectEventFieldsUntouched();
  }
}

// EventBegin has six payload bytes and still hands over no data, so the command decides and not
// the length. A command without an event of its own becomes EVENT_CTRL with its letters and
// payload: HostCommand has 100 payload bytes and so a dataLength of 104. Login replies get the
// same treatment here, since DecodeMessage does not turn them into login events.
INSTANTIATE_TEST_SUITE_P(
    Commands, CtrlDecodeTest,
    ::testing::Values(
        CtrlCase{"EventBegin", CtrlMessage(format::kCmdEventBegin, Bytes(6, 1)), EVENT_EVBE, false},
        CtrlCase{"EventEnd", CtrlMessage(format::kCmdEventEnd), EVENT_EVEN, false},
        CtrlCase{"ServiceType", CtrlMessage(format::kCmdServiceType, {0x04}), EVENT_STYP, false},
        CtrlCase{"Event", CtrlMessage(format::kCmdEvent, Bytes{0, 0, 0, 0}), EVENT_EVNT, true},
        CtrlCase{"EventWithMore", CtrlMessage(format::kCmdEvent, Bytes(10, 0)), EVENT_EVNT, true},
        CtrlCase{"AckEmpty", CtrlMessage(format::kCmdAck), EVENT_ACK, true},
        CtrlCase{"AckWithPayload", CtrlMessage(format::kCmdAck, Bytes(3, 7)), EVENT_ACK, true},
        CtrlCase{"HostCommand", CtrlMessage(FourCC("ABCD"), Bytes(100, 5)), EVENT_CTRL, true},
        CtrlCase{"LateLoginOk", CtrlMessage(format::kCmdLoginOk, DeviceInfoBlock()), EVENT_CTRL,
                 true},
        CtrlCase{"LateLoginFailed", LoginFailed(format::kReasonOverMax), EVENT_CTRL, true},
        CtrlCase{"Login", CtrlMessage(format::kCmdLogin), EVENT_CTRL, true},
        CtrlCase{"Logout", CtrlMessage(format::kCmdLogout), EVENT_CTRL, true}),
    CaseName());

TEST_F(DecodeTest, AckWithoutPayloadHandsOverItsFourLetters) {
  EXPECT_EQ(Decode(CtrlMessage(format::kCmdAck)), EVENT_ACK);
  // Stops the test before the comparison below reads four bytes. Even with no payload the length
  // is 20 - 16 = 4, not 0.
  ASSERT_EQ(session->dataLength, 4);
  EXPECT_EQ(std::memcmp(session->data, "ACK_", 4), 0);
}

TEST_F(DecodeTest, EventStatusBytesFollowTheDeviceKind) {
  SetInfo({.deviceKind = kM51Q});
  // The fifth payload byte, 0xFF, lies behind the status bytes; it must neither add a flag nor be
  // stored.
  EXPECT_EQ(Decode(CtrlMessage(format::kCmdEvent, Bytes{0x08, 0x00, 0x08, 0x40, 0xFF})),
            EVENT_EVNT | STATUS_FLAG0 | STATUS_FLAG2 | STATUS_TOGGLED);
  const uint8_t* stored = session->deviceInfo + format::kInfoOffStatusBytes;
  EXPECT_EQ(Bytes(stored, stored + 4), (Bytes{0x08, 0x00, 0x08, 0x40}));
}

struct ServiceTypeCase {
  // The first payload byte; bit i is expected in flags[i].
  uint8_t bits;
  std::array<int32_t, 6> flags;
};

class ServiceTypeTest : public DecodeTest, public ::testing::WithParamInterface<ServiceTypeCase> {};

TEST_P(ServiceTypeTest, PayloadBitsReplaceAllSixFlags) {
  const ServiceTypeCase& c = GetParam();
  // Mixed ones and zeros, so both a flag that is not cleared and a flag that is not set can be
  // noticed.
  const std::array<int32_t, 6> before{0, 1, 0, 1, 1, 0};
  std::copy(before.begin(), before.end(), session->serviceFlags);
  // The second payload byte is 0xFF and must have no influence on the flags.
  EXPECT_EQ(Decode(CtrlMessage(format::kCmdServiceType, {c.bits, 0xFF})), EVENT_STYP);
  EXPECT_EQ(std::vector<int32_t>(session->serviceFlags, session->serviceFlags + 6),
            std::vector<int32_t>(c.flags.begin(), c.flags.end()));
}

// 0x21 has bits 0 and 5, so the first and last flags are set. 0xC0 has just bits 6 and 7 and
// clears the six flags; 0xFF gives the same result as 0x3F.
INSTANTIATE_TEST_SUITE_P(Bits, ServiceTypeTest,
                         ::testing::Values(ServiceTypeCase{0x04, {0, 0, 1, 0, 0, 0}},
                                           ServiceTypeCase{0x00, {0, 0, 0, 0, 0, 0}},
                                           ServiceTypeCase{0x21, {1, 0, 0, 0, 0, 1}},
                                           ServiceTypeCase{0x3F, {1, 1, 1, 1, 1, 1}},
                                           ServiceTypeCase{0xC0, {0, 0, 0, 0, 0, 0}},
                                           ServiceTypeCase{0xFF, {1, 1, 1, 1, 1, 1}}));

// ---- Audio

struct AudioChangeCase {
  const char* name;
  DeviceInfoFields before;
  AudioFields audio;
  // Change bits alone, without EVENT_AUDIO.
  uint32_t flags;
  DeviceInfoFields after;
};

class AudioChangeTest : public DecodeTest, public ::testing::WithParamInterface<AudioChangeCase> {};

TEST_P(AudioChangeTest, ChangedFieldsAreFlaggedOnceAndRemembered) {
  const AudioChangeCase& c = GetParam();
  SetInfo(c.before);
  Bytes message = AudioMessage(c.audio, Bytes(8, 0x3C));
  EXPECT_EQ(Decode(message), EVENT_AUDIO | c.flags);
  EXPECT_EQ(Info(), DeviceInfoBlock(c.after)) << "only the audio fields change";
  // The first decoding stored the new values, so a repeat reports no change.
  EXPECT_EQ(Decode(message), EVENT_AUDIO);
}

// A new sequence number raises no flag and leaves the device info alone. A stored audioParam3 of
// 0x00FF4343 against 0x4343 agrees in its low sixteen bits but still counts as a change. The four
// flags fill bits 8 to 11, which video change flags use as well, so a flag can be read only
// together with the kind of event.
INSTANTIATE_TEST_SUITE_P(
    Fields, AudioChangeTest,
    ::testing::Values(
        AudioChangeCase{"NothingChanged", {}, {}, 0, {}},
        AudioChangeCase{"SequenceIsNotAChange", {}, {.sequence = 99}, 0, {}},
        AudioChangeCase{
            "Format", {}, {.format = 0x77}, AUDIO_FORMAT_CHANGED, {.audioFormat = 0x77}},
        AudioChangeCase{
            "Param1", {}, {.param1 = 0x71}, AUDIO_PARAM1_CHANGED, {.audioParam1 = 0x71}},
        AudioChangeCase{
            "Param2", {}, {.param2 = 0x72}, AUDIO_PARAM2_CHANGED, {.audioParam2 = 0x72}},
        AudioChangeCase{
            "Param3", {}, {.param3 = 0x7373}, AUDIO_PARAM3_CHANGED, {.audioParam3 = 0x7373}},
        AudioChangeCase{"Param3ComparedZeroExtended",
                        {.audioParam3 = 0x00FF4343},
                        {.param3 = 0x4343},
                        AUDIO_PARAM3_CHANGED,
                        {.audioParam3 = 0x4343}},
        AudioChangeCase{"AllChanged",
                        {},
                        {.format = 1, .param1 = 2, .param2 = 3, .param3 = 4},
                        0x0F00,
                        {.audioFormat = 1, .audioParam1 = 2, .audioParam2 = 3, .audioParam3 = 4}}),
    CaseName());

TEST_F(DecodeTest, AudioDataStartsAtOffset36WhateverTheHeaderSays) {
  // One length is the real one, one is too small and one too large. Trusting the 40 would move
  // data four bytes and shorten it from 14 to 10; video, by contrast, does follow its header
  // length.
  for (uint32_t headerLength : {36u, 20u, 40u}) {
    SCOPED_TRACE(headerLength);
    Bytes message = AudioMessage({.headerLength = headerLength}, Bytes(14, 0x11));
    EXPECT_EQ(Decode(message), EVENT_AUDIO);
    EXPECT_EQ(session->data, session->rxBuffer + 36);
    EXPECT_EQ(session->dataLength, 14);
  }
}

// ---- Messages too short for their kind

struct ShortCase {
  const char* name;
  Bytes message;
};

class ShortMessageTest : public DecodeTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortMessageTest, DroppedWithoutTouchingAnything) {
  // What an earlier, longer message left in rxBuffer: it would set every flag it reaches.
  std::memset(session->rxBuffer, 0xFF, 4096);
  // For M51Q the four status bytes count and a video would set extraData, so reading stale bytes
  // has more ways to show.
  SetInfo({.deviceKind = kM51Q});
  Bytes infoBefore = Info();
  // Starts at 0 so that a service byte read from the stale 0xFF behind the message would turn it
  // into 1.
  session->serviceFlags[2] = 0;
  MarkEventFields();

  EXPECT_EQ(Decode(GetParam().message), EVENT_NONE);
  ExpectEventFieldsUntouched();
  EXPECT_EQ(Info(), infoBefore);
  EXPECT_EQ(session->serviceFlags[2], 0);
  // A refused video must not be counted as a frame of its group either.
  EXPECT_EQ(session->groupFrames, 0);
  EXPECT_EQ(session->extraData, nullptr);
}

// Cuts the end off while the header keeps its values, so the message claims more than it has.
Bytes Truncated(Bytes message, size_t length) {
  message.resize(length);
  return message;
}

// total must be from 16 to 20. Below 16 the unsigned subtraction would wrap, and above 20 the copy
// would run past the four command bytes. For 17 one letter is copied, for 19 three.
Bytes ShortCtrl(uint32_t total) {
  Bytes m = RawMessage(format::kMagicCtrl, total, 0);
  Bytes command = FourBytes(format::kCmdServiceType);
  std::copy(command.begin(), command.begin() + (total - 16), m.begin() + 16);
  return m;
}

// Rows sit below the minimum of their kind: 20 bytes for a control message, 21 for a service type,
// 24 for an event with its four status bytes, and 36 for audio. Video must have a header of at
// least 48 bytes that also fits in the message, which the row with a header length of 64 in 56
// bytes breaks. The cut-off commands are the start of a real one, so completing them from stale
// bytes would be wrong.
INSTANTIATE_TEST_SUITE_P(
    Messages, ShortMessageTest,
    ::testing::Values(ShortCase{"Ctrl17", ShortCtrl(17)}, ShortCase{"Ctrl19", ShortCtrl(19)},
                      ShortCase{"ServiceTypeWithoutItsByte", CtrlMessage(format::kCmdServiceType)},
                      ShortCase{"EventWithoutStatus", CtrlMessage(format::kCmdEvent)},
                      ShortCase{"EventWithThreeStatusBytes",
                                CtrlMessage(format::kCmdEvent, Bytes(3, 0))},
                      ShortCase{"VideoHeader47", RawMessage(format::kMagicVide, 47, 20)},
                      ShortCase{"VideoHeader16", RawMessage(format::kMagicVide, 16, 40)},
                      ShortCase{"VideoHeaderLongerThanMessage",
                                Truncated(VideoMessage({.headerLength = 64}), 56)},
                      ShortCase{"Audio35", RawMessage(format::kMagicAudi, 35, 0)},
                      ShortCase{"Audio20", RawMessage(format::kMagicAudi, 20, 0)}),
    CaseName());

struct LongEnoughCase {
  const char* name;
  Bytes message;
  uint32_t event;
  // -1 marks an event without data, for which the marked fields must stay untouched; 0 is a real
  // length.
  int32_t dataLength;
};

class LongEnoughTest : public DecodeTest, public ::testing::WithParamInterface<LongEnoughCase> {};

TEST_P(LongEnoughTest, ShortestMessageOfEachKindIsDecoded) {
  const LongEnoughCase& c = GetParam();
  MarkEventFields();
  // Only the kind matters here, so flag bits are masked off.
  EXPECT_EQ(Decode(c.message) & EVENT_MASK, c.event);
  if (c.dataLength >= 0) {
    EXPECT_EQ(session->dataLength, c.dataLength);
  } else {
    ExpectEventFieldsUntouched();
  }
}

// The other side of the limits in the short-message table. The event message has 24 bytes, of
// which 24 - 16 = 8 are data. A video header may take up the whole message, as with 64 of 64
// bytes, and then leaves a dataLength of 0.
INSTANTIATE_TEST_SUITE_P(
    Messages, LongEnoughTest,
    ::testing::Values(LongEnoughCase{"Ctrl20", CtrlMessage(format::kCmdEventBegin), EVENT_EVBE, -1},
                      LongEnoughCase{"ServiceTypeWithItsByte",
                                     CtrlMessage(format::kCmdServiceType, {0}), EVENT_STYP, -1},
                      LongEnoughCase{"EventWithFourStatusBytes",
                                     CtrlMessage(format::kCmdEvent, Bytes(4, 0)), EVENT_EVNT, 8},
                      LongEnoughCase{"VideoHeader48", VideoMessage({}), EVENT_VIDEO, 0},
                      LongEnoughCase{"VideoHeaderIsWholeMessage",
                                     VideoMessage({.headerLength = 64}), EVENT_VIDEO, 0},
                      LongEnoughCase{"Audio36", AudioMessage({}), EVENT_AUDIO, 0}),
    CaseName());

// ---- Through Process: the login reply is the first reference

TEST_F(SessionTest, LoginReplyIsTheFirstReferenceForChanges) {
  // Gives the login reply two values that differ from the defaults, so the first video can only
  // match if the reply was stored.
  DeviceInfoFields reply{.videoParam3 = 0x1111, .statusBytes = {0x40, 0, 0, 0}};
  ASSERT_EQ(GoOnline(DeviceInfoBlock(reply)), EVENT_LOGIN_OK);
  // No change flag and no toggle: parameter 3 and status bit 6 equal those of the login reply.
  EXPECT_EQ(Deliver(VideoMessage({.param3 = 0x1111, .status = {0x40, 0, 0, 0}})), EVENT_VIDEO);
  // Just parameter 3 differs from the stored 0x1111. The 0x2222 then becomes the reference for the
  // next line.
  EXPECT_EQ(Deliver(VideoMessage({.param3 = 0x2222, .status = {0x40, 0, 0, 0}})),
            EVENT_VIDEO | VIDEO_PARAM3_CHANGED);
  EXPECT_EQ(Deliver(VideoMessage({.param3 = 0x2222, .status = {0x40, 0, 0, 0}})), EVENT_VIDEO);
  // Received messages, too, are decoded at the start of rxBuffer, with the data behind the 48-byte
  // header.
  EXPECT_EQ(session->data, session->rxBuffer + 48);
}

TEST_F(SessionTest, NewLoginReplyResetsTheReference) {
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  ASSERT_EQ(Deliver(VideoMessage({.format = 0x99})), EVENT_VIDEO | VIDEO_FORMAT_CHANGED);
  // A failing receive ends the connection, so the same session can log in a second time.
  fake::QueueRecvError(10054);
  ASSERT_EQ(Step(), EVENT_DISCONNECTED);
  ASSERT_EQ(GoOnline(), EVENT_LOGIN_OK);
  // The second login reply replaced the stored 0x99 with its own format, so the same video is a
  // change again. Had the old reference survived, the flag would be absent.
  EXPECT_EQ(Deliver(VideoMessage({.format = 0x99})), EVENT_VIDEO | VIDEO_FORMAT_CHANGED);
}

}  // namespace
}  // namespace netsession::test
