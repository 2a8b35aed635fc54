/*
 * Checks the path from an event code and its session data to the line a user sees. The name
 * helpers are tested on bare codes first. The fixture tests then fill an EventView, pass it
 * through DescribeEvent and compare what RenderJson and RenderText make of the result. JSON output
 * is read back with the strict JsonReader, so one check covers both grammar and field values,
 * while text output is compared as a whole string or searched. The last tests cover ViewEvent on a
 * real session and the two renderers on hand-built lines.
 */
#include "event_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "event_names.h"
#include "json_reader.h"
#include "netsession.h"
#include "wire/little_endian.h"

namespace netsession::cli {
namespace {

using test::JsonReader;
using test::JsonValue;
using Names = std::vector<std::string>;

// One row of the flag table. The vectors are compared element by element, so expected must hold
// the names in the order FlagNames gives them, not just the same set.
struct FlagCase {
  uint32_t code;
  Names expected;
};

// The top byte selects which flag table applies and is itself never listed, so a bare EVENT_VIDEO
// gives an empty list. Unknown bits come out one entry per bit: 0x00800001 gives 0x00000001 and
// then 0x00800000, not one combined word. STATUS_FLAG0 is a name on video and EVNT events but
// plain hex on EVENT_ACK.
TEST(FlagNames, DecodesTheFlagsThatBelongToEachEvent) {
  const FlagCase cases[] = {
      {EVENT_VIDEO, {}},
      {EVENT_VIDEO | VIDEO_PARAM3_CHANGED, {"VIDEO_PARAM3_CHANGED"}},
      {EVENT_VIDEO | VIDEO_FORMAT_CHANGED | VIDEO_PARAM7_CHANGED | STATUS_FLAG0 | STATUS_TOGGLED,
       {"VIDEO_FORMAT_CHANGED", "VIDEO_PARAM7_CHANGED", "STATUS_FLAG0", "STATUS_TOGGLED"}},
      {EVENT_VIDEO | 0xFF00u | 0x7F0000u,
       {"VIDEO_FORMAT_CHANGED", "VIDEO_PARAM1_CHANGED", "VIDEO_PARAM2_CHANGED",
        "VIDEO_PARAM3_CHANGED", "VIDEO_PARAM4_CHANGED", "VIDEO_PARAM5_CHANGED",
        "VIDEO_PARAM6_CHANGED", "VIDEO_PARAM7_CHANGED", "STATUS_FLAG0", "STATUS_FLAG1",
        "STATUS_FLAG2", "STATUS_FLAG3", "STATUS_FLAG4", "STATUS_TOGGLED", "STATUS_FLAG5"}},
      {EVENT_AUDIO | AUDIO_FORMAT_CHANGED | AUDIO_PARAM3_CHANGED,
       {"AUDIO_FORMAT_CHANGED", "AUDIO_PARAM3_CHANGED"}},
      // The same bits mean audio flags on audio and video flags on video, never both.
      {EVENT_AUDIO | 0x0200u, {"AUDIO_PARAM1_CHANGED"}},
      {EVENT_VIDEO | 0x0200u, {"VIDEO_PARAM1_CHANGED"}},
      {EVENT_EVNT | STATUS_FLAG4 | STATUS_FLAG5, {"STATUS_FLAG4", "STATUS_FLAG5"}},
      // Bits with no meaning for the event are shown, not hidden.
      {EVENT_AUDIO | 0x1000u, {"0x00001000"}},
      {EVENT_EVNT | 0x0100u, {"0x00000100"}},
      {EVENT_ACK | STATUS_FLAG0, {"0x00010000"}},
      {EVENT_VIDEO | 0x00800001u, {"0x00000001", "0x00800000"}},
      {EVENT_LOGIN_OK, {}},
  };
  for (const auto& c : cases) {
    // The code is streamed in because the loop shares one line number; without it a failure would
    // not tell which row broke.
    EXPECT_EQ(FlagNames(c.code), c.expected) << HexWord(c.code);
  }
}

// Two rows carry flag bits below the top byte to show that these do not change the name. A top
// byte without a name is printed as two hex digits, so 0x0B000000 becomes EVENT_0x0B.
TEST(EventName, NamesEveryEventCodeByItsTopByte) {
  const std::pair<uint32_t, const char*> cases[] = {
      {EVENT_NONE, "EVENT_NONE"},
      {EVENT_LOGIN_OK, "EVENT_LOGIN_OK"},
      {EVENT_VIDEO | 0x00210800u, "EVENT_VIDEO"},
      {EVENT_AUDIO, "EVENT_AUDIO"},
      {EVENT_LOGIN_OK_NO_TALK, "EVENT_LOGIN_OK_NO_TALK"},
      {EVENT_STYP, "EVENT_STYP"},
      {EVENT_ACK, "EVENT_ACK"},
      {EVENT_EVNT | STATUS_FLAG0, "EVENT_EVNT"},
      {EVENT_EVBE, "EVENT_EVBE"},
      {EVENT_EVEN, "EVENT_EVEN"},
      {EVENT_CTRL, "EVENT_CTRL"},
      {EVENT_LOGIN_BUSY, "EVENT_LOGIN_BUSY"},
      {EVENT_LOGIN_DENIED, "EVENT_LOGIN_DENIED"},
      {EVENT_CONNECT_FAILED, "EVENT_CONNECT_FAILED"},
      {EVENT_TIMEOUT, "EVENT_TIMEOUT"},
      {EVENT_DISCONNECTED, "EVENT_DISCONNECTED"},
      {0x0B000000u, "EVENT_0x0B"},
      {0xFFFFFFFFu, "EVENT_0xFF"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(EventName(code), name);
}

// The first character sits in the lowest byte: 0x4C525443 holds 43 54 52 4C from low to high,
// which reads "CTRL". One unprintable byte turns the whole code into hex, and the hex shows the
// number as written, not the byte order of the text. 0x7F is the case just above the printable
// range.
TEST(FourCCText, ShowsPrintableCodesAsTextAndOthersInHex) {
  EXPECT_EQ(FourCCText(0x4C525443u), "CTRL");
  EXPECT_EQ(FourCCText(0x5F4B4341u), "ACK_");
  EXPECT_EQ(FourCCText(0x1B4B4341u), "0x1B4B4341");  // an escape byte never reaches a terminal
  EXPECT_EQ(FourCCText(0x00000000u), "0x00000000");
  EXPECT_EQ(FourCCText(0x7F414141u), "0x7F414141");
}

// Holds one event for a test to fill in. GoogleTest builds a new fixture for each test, so fields
// a test does not set keep their initial values and nothing leaks between tests.
class DescribeEventTest : public ::testing::Test {
 protected:
  // Control data as the library hands it over: the command, then its payload.
  void SetControlData(const char* command, std::vector<uint8_t> payload) {
    // Exactly four characters are taken, without the terminating zero, so command must point to at
    // least four readable bytes.
    bytes_.assign(command, command + 4);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    // Assigned only once bytes_ is complete, since a later insert could move the vector's storage.
    // bytes_ is a member so that it lasts as long as the event does.
    event_.data = bytes_;
  }

  // Renders the current event_ and parses it back. A line that does not parse is reported with its
  // text, and the test goes on with a null value, in which Find finds nothing.
  JsonValue Json(double seconds = 1.5) {
    const std::string line = RenderJson(DescribeEvent(event_, seconds));
    auto parsed = JsonReader::Parse(line);
    EXPECT_TRUE(parsed.has_value()) << line;
    return parsed.value_or(JsonValue{});
  }

  // A missing key gives a marker text, so the comparison fails with a readable message instead of
  // following a null pointer. Arrays leave text empty, so lists such as flags have to be checked
  // through Find and items.
  static std::string Field(const JsonValue& json, const char* key) {
    const JsonValue* value = json.Find(key);
    return value == nullptr ? "<missing>" : value->text;
  }

  EventView event_;
  std::vector<uint8_t> bytes_;
};

TEST_F(DescribeEventTest, VideoCarriesItsFlagsLengthAndGroupFields) {
  bytes_.assign(4000, 0xAB);
  event_.code = EVENT_VIDEO | VIDEO_PARAM3_CHANGED | STATUS_FLAG0;
  event_.data = bytes_;
  event_.videoGroupId = 8;
  event_.lastGroupFrames = 3;
  event_.videoValueA = 41;
  event_.videoValueC = 123456;
  event_.videoFrameByte = 1;
  const JsonValue json = Json();
  EXPECT_EQ(Field(json, "t"), "1.500");
  EXPECT_EQ(Field(json, "event"), "EVENT_VIDEO");
  // The three parts combined: 0x02000000 for the event, 0x00010000 for STATUS_FLAG0 and 0x00000800
  // for VIDEO_PARAM3_CHANGED.
  EXPECT_EQ(Field(json, "code"), "0x02010800");
  // ASSERT rather than EXPECT, because the following lines dereference the pointer and index the
  // items.
  ASSERT_NE(json.Find("flags"), nullptr);
  ASSERT_EQ(json.Find("flags")->items.size(), 2u);
  EXPECT_EQ(json.Find("flags")->items[0].text, "VIDEO_PARAM3_CHANGED");
  EXPECT_EQ(json.Find("flags")->items[1].text, "STATUS_FLAG0");
  EXPECT_EQ(Field(json, "dataLength"), "4000");
  EXPECT_EQ(Field(json, "groupId"), "8");
  EXPECT_EQ(Field(json, "lastGroupFrames"), "3");
  EXPECT_EQ(Field(json, "valueA"), "41");
  EXPECT_EQ(Field(json, "valueC"), "123456");
  EXPECT_EQ(Field(json, "frameByte"), "1");
  // The text form shows the same fields in a fixed order, with the time padded to eight characters
  // and the flags joined by a bar. Comparing the whole line also proves that no payload preview is
  // printed for video.
  EXPECT_EQ(RenderText(DescribeEvent(event_, 1.5)),
            "   1.500 EVENT_VIDEO code=0x02010800 flags=VIDEO_PARAM3_CHANGED|STATUS_FLAG0 "
            "dataLength=4000 groupId=8 lastGroupFrames=3 valueA=41 valueC=123456 frameByte=1");
}

TEST_F(DescribeEventTest, EvntShowsCommandStatusBytesAndPayload) {
  SetControlData("EVNT", {0x08, 0x00, 0x08, 0x40, 0x01});
  event_.code = EVENT_EVNT | STATUS_FLAG0 | STATUS_TOGGLED;
  const JsonValue json = Json();
  EXPECT_EQ(Field(json, "command"), "EVNT");
  // Four command bytes plus five payload bytes. The status bytes are the first four of the
  // payload, and they appear again in the payload field, which shows all five.
  EXPECT_EQ(Field(json, "dataLength"), "9");
  EXPECT_EQ(Field(json, "payloadLength"), "5");
  EXPECT_EQ(Field(json, "statusBytes"), "08000840");
  EXPECT_EQ(Field(json, "payload"), "0800084001");
}

TEST_F(DescribeEventTest, ControlPayloadPreviewIsCappedAndCommandIsEscaped) {
  // The command starts with an escape byte, so it must come out in hex: 1B 5B 32 4A read from the
  // lowest byte up is 0x4A325B1B.
  SetControlData("\x1b[2J", std::vector<uint8_t>(100, 0xEE));
  event_.code = EVENT_CTRL;
  const JsonValue json = Json();
  EXPECT_EQ(Field(json, "command"), "0x4A325B1B");
  EXPECT_EQ(Field(json, "payloadLength"), "100");
  // Each 0xEE byte prints as two digits, hence twice the preview size. payloadLength still reports
  // all 100 bytes, so a reader can tell that the preview was cut.
  EXPECT_EQ(Field(json, "payload"), std::string(2 * kPayloadPreviewBytes, 'e'));
  EXPECT_EQ(RenderText(DescribeEvent(event_, 0)).find('\x1b'), std::string::npos);
}

TEST_F(DescribeEventTest, AckWithoutPayloadHasOnlyItsCommand) {
  SetControlData("ACK_", {});
  event_.code = EVENT_ACK;
  const JsonValue json = Json();
  EXPECT_EQ(Field(json, "dataLength"), "4");
  EXPECT_EQ(Field(json, "payloadLength"), "0");
  // An empty payload leaves the key out altogether; an empty string would fail here.
  EXPECT_EQ(json.Find("payload"), nullptr);
}

TEST_F(DescribeEventTest, LoginShowsDeviceKindGrantedAndRequestedServices) {
  event_.code = EVENT_LOGIN_OK_NO_TALK;
  // Low byte first: 4D 35 31 51.
  event_.deviceKind = 0x5131354Du;  // "M51Q"
  // Two bits set, so two granted services are expected. The requested services come from
  // serviceFlags instead, where two entries are nonzero.
  event_.grantedServices = 0x03;
  event_.serviceFlags = {1, 1, 0, 0, 0, 0};
  const JsonValue json = Json();
  EXPECT_EQ(Field(json, "deviceKind"), "M51Q");
  ASSERT_NE(json.Find("granted"), nullptr);
  EXPECT_EQ(json.Find("granted")->items.size(), 2u);
  EXPECT_EQ(json.Find("services")->items.size(), 2u);
  EXPECT_EQ(json.Find("dataLength"), nullptr);  // login events carry no data
}

TEST_F(DescribeEventTest, StypListsTheNewServices) {
  event_.code = EVENT_STYP;
  // The position in the array selects the service name: only the third entry is set, and it must
  // be listed as "talk".
  event_.serviceFlags = {0, 0, 1, 0, 0, 0};
  const JsonValue json = Json();
  ASSERT_NE(json.Find("services"), nullptr);
  ASSERT_EQ(json.Find("services")->items.size(), 1u);
  EXPECT_EQ(json.Find("services")->items[0].text, "talk");
}

TEST_F(DescribeEventTest, FailuresAndRefusalsSayWhichStepFailedAndWhy) {
  struct Case {
    uint32_t code;
    // The rows fill this in order: the failed step, the platform error, the login reason as a
    // FourCC, and the step that was waiting when a timeout struck.
    NetSessionDiagnostics diagnostics;
    const char* fields;  // what follows the event's code
  };
  // The reason text depends on more than the step. A receive failure with error 0 means the device
  // closed the connection, an error without a known text is shown by number, and a timeout is
  // worded after the step in the fourth field. A zero login reason drops the loginReason field.
  const Case cases[] = {
      {EVENT_CONNECT_FAILED,
       {NETSESSION_STEP_NAME_LOOKUP, 11001, 0, 0},
       "failedStep=NETSESSION_STEP_NAME_LOOKUP platformError=11001 reason=\"name lookup failed: "
       "host not found (11001)\""},
      {EVENT_DISCONNECTED,
       {NETSESSION_STEP_CONNECT, 10061, 0, 0},
       "failedStep=NETSESSION_STEP_CONNECT platformError=10061 reason=\"connect failed: "
       "connection refused (10061)\""},
      {EVENT_DISCONNECTED,
       {NETSESSION_STEP_SEND, 10054, 0, 0},
       "failedStep=NETSESSION_STEP_SEND platformError=10054 reason=\"send failed: connection "
       "reset (10054)\""},
      {EVENT_DISCONNECTED,
       {NETSESSION_STEP_RECEIVE, 0, 0, 0},
       "failedStep=NETSESSION_STEP_RECEIVE platformError=0 reason=\"the device closed the "
       "connection\""},
      {EVENT_DISCONNECTED,
       {NETSESSION_STEP_RECEIVE, 10999, 0, 0},
       "failedStep=NETSESSION_STEP_RECEIVE platformError=10999 reason=\"receive failed: error "
       "10999\""},
      {EVENT_DISCONNECTED,
       {NETSESSION_STEP_FRAMING_LIMIT, 0, 0, 0},
       "failedStep=NETSESSION_STEP_FRAMING_LIMIT platformError=0 reason=\"the device announced a "
       "message length outside the limits\""},
      {EVENT_TIMEOUT,
       {NETSESSION_STEP_TIMEOUT, 0, 0, NETSESSION_STEP_CONNECT},
       "failedStep=NETSESSION_STEP_TIMEOUT platformError=0 reason=\"connect timed out\""},
      {EVENT_TIMEOUT,
       {NETSESSION_STEP_TIMEOUT, 0, 0, NETSESSION_STEP_LOGIN},
       "failedStep=NETSESSION_STEP_TIMEOUT platformError=0 reason=\"login answer timed out\""},
      {EVENT_LOGIN_DENIED,
       {NETSESSION_STEP_LOGIN, 0, wire::FourCC("AUTH"), 0},
       "failedStep=NETSESSION_STEP_LOGIN platformError=0 loginReason=AUTH reason=\"login "
       "refused: AUTH\""},
      {EVENT_LOGIN_BUSY,
       {NETSESSION_STEP_LOGIN, 0, 0, 0},
       "failedStep=NETSESSION_STEP_LOGIN platformError=0 reason=\"login refused without a "
       "reason\""},
      // A step this CLI does not know yet is named by its number.
      {EVENT_DISCONNECTED,
       {9, 5, 0, 0},
       "failedStep=NETSESSION_STEP_9 platformError=5 reason=\"step 9 failed: error 5\""},
  };
  for (const Case& c : cases) {
    event_.code = c.code;
    event_.diagnostics = c.diagnostics;
    // The complete line is built, so an unexpected extra field fails the test as well as a wrong
    // one.
    const std::string expected =
        "   0.000 " + EventName(c.code) + " code=" + HexWord(c.code) + " " + c.fields;
    EXPECT_EQ(RenderText(DescribeEvent(event_, 0)), expected);
  }
  const JsonValue json = Json();  // the last case
  EXPECT_EQ(Field(json, "failedStep"), "NETSESSION_STEP_9");
  // Field returns the same text for 5 and "5", so the type is checked separately to make sure the
  // error is written as a number.
  EXPECT_EQ(json.Find("platformError")->type, JsonValue::Type::kNumber);
  EXPECT_EQ(Field(json, "platformError"), "5");
}

// The block keeps its values until the next failure: other events must not show them.
TEST(ViewEvent, TakesTheDiagnosticsOnlyFromTheEventsThatSetThem) {
  auto session = std::make_unique<NetSession>();
  // Set once and left in place, so each view below is taken while an old failure is still stored
  // in the session.
  session->diagnostics = {NETSESSION_STEP_RECEIVE, 10054, 0, 0};
  EXPECT_EQ(ViewEvent(*session, EVENT_DISCONNECTED).diagnostics.platformError, 10054);
  EXPECT_EQ(ViewEvent(*session, EVENT_LOGIN_DENIED).diagnostics.failedStep,
            NETSESSION_STEP_RECEIVE);
  for (const uint32_t code : {EVENT_LOGIN_OK, EVENT_VIDEO, EVENT_ACK}) {
    const EventView view = ViewEvent(*session, code);
    EXPECT_EQ(view.diagnostics.failedStep, NETSESSION_STEP_NONE) << HexWord(code);
    EXPECT_EQ(view.diagnostics.platformError, 0) << HexWord(code);
  }
}

TEST(RenderText, QuotesValuesThatAreNotPlainWords) {
  ReportLine line{2, "start", {}};
  // A space is enough to need quotes, an inner quote also gets a backslash, and a number stays
  // bare.
  line.Add("host", std::string("my host")).Add("user", std::string("a\"b")).Add("n", int64_t{7});
  EXPECT_EQ(RenderText(line), "   2.000 start host=\"my host\" user=\"a\\\"b\" n=7");
}

// Each value is one that could break a JSON line: quotes in the event name, a negative time, a
// NaN, which JSON cannot express and which becomes null, and bytes that the reader refuses when
// they appear raw in a string.
TEST(RenderJson, EveryValueKindMakesAParsableLine) {
  ReportLine line{-0.25, "note \"x\"", {}};
  line.Add("int", int64_t{-5})
      .Add("decimal", Decimal{1.0 / 3.0, 2})
      .Add("nan", Decimal{std::numeric_limits<double>::quiet_NaN(), 2})
      .Add("text", std::string("\xff\x01"))
      .Add("list", std::vector<std::string>{})
      .Add("list2", std::vector<std::string>{"a", "\n"});
  const std::string json = RenderJson(line);
  const auto parsed = JsonReader::Parse(json);
  ASSERT_TRUE(parsed.has_value()) << json;
  EXPECT_EQ(parsed->Find("decimal")->text, "0.33");
  EXPECT_EQ(parsed->Find("nan")->type, JsonValue::Type::kNull);
  EXPECT_EQ(parsed->Find("list")->items.size(), 0u);
  // The reader gives back the decoded newline, while the check below shows that the raw line holds
  // only its escaped form.
  EXPECT_EQ(parsed->Find("list2")->items[1].text, "\n");
  EXPECT_EQ(json.find('\n'), std::string::npos);  // one event, one line
}

}  // namespace
}  // namespace netsession::cli
