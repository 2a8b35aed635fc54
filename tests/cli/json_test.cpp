#include "json.h"

#include <gtest/gtest.h>

#include <string>

#include "json_reader.h"

namespace netsession::cli {
namespace {

using test::JsonReader;

struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
  // The row of control bytes gives its length, 3, because a string built from the literal alone
  // would end at the leading NUL.
  const EscapeCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x1b[2J", R"("\u001b[2J")"},  // a terminal escape from a device stays inert
      {"\x7f", R"("\u007f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                     // two-byte sequence kept
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                   // euro sign kept
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},           // four-byte sequence kept
      {"\xff", R"("\u00ff")"},                                // never valid in UTF-8
      {"\xc3", R"("\u00c3")"},                                // truncated sequence
      {"\xc0\xaf", R"("\u00c0\u00af")"},                      // overlong form
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // above U+10FFFF
      {"\xe2\x82", R"("\u00e2\u0082")"},                      // sequence cut at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.input), c.expected) << "input of " << c.input.size() << " bytes";
  }
}

TEST(JsonString, EveryByteValueGivesAStringThatParsesBack) {
  for (int first = 0; first < 256; ++first) {
    // After a first byte of 0xC3, 0xA9 completes a sequence and 0x41 breaks one.
    for (const int second : {0x00, 0x41, 0x80, 0xA9, 0xBF, 0xC3, 0xFF}) {
      std::string input{static_cast<char>(first), static_cast<char>(second), 'x'};
      const auto parsed = JsonReader::Parse(JsonString(input));
      ASSERT_TRUE(parsed.has_value()) << "bytes " << first << " " << second;
      EXPECT_EQ(parsed->type, test::JsonValue::Type::kString);
    }
  }
}

TEST(JsonString, PrintableAndUtf8TextRoundTrips) {
  const std::string input = "user \"admin\" \\ path/é\t€";
  const auto parsed = JsonReader::Parse(JsonString(input));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->text, input);
}

TEST(JsonReaderSelfCheck, RejectsWhatIsNotJson) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "\"\x01\"", "01", "1.", "{'a':1}", "\"\\x\"",
                          "{} {}", "\"\xff\""}) {
    EXPECT_FALSE(JsonReader::Parse(bad).has_value()) << bad;
  }
  EXPECT_TRUE(JsonReader::Parse(R"({"a":[1,-2.5e3,true,null],"b":{"c":"\u00e9"}})"));
}

}  // namespace
}  // namespace netsession::cli
