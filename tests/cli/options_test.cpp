/*
 * Checks how command-line text becomes an Options value or a refusal. ParseServices, ParseControl
 * and ParseTarget are tried alone first; the fixture then runs ParseCommandLine over whole
 * argument lists and captures both output streams. A ParseOutcome either holds options or holds
 * none and gives the exit code, which is kExitSuccess for help and kExitUsage for a mistake. File
 * names are kept as text, so a path that does not exist still parses.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace netsession::cli {
namespace {

TEST(ParseServices, TakesAMaskOrNames) {
  // Names stand for single bits that are combined with OR: talk is 4 and service0 is 1, so the
  // pair gives 5. service2 is the same bit as talk, and naming a bit twice changes nothing.
  const std::pair<const char*, uint32_t> valid[] = {
      {"0", 0},         {"4", 4},        {"0x04", 4},
      {"0X3F", 0x3F},   {"talk", 4},     {"talk,service0", 5},
      {"service5", 32}, {"service2", 4}, {"talk,talk", 4},
  };
  for (const auto& [text, mask] : valid) {
    std::string error;
    EXPECT_EQ(ParseServices(text, &error), mask) << text << ": " << error;
  }
  // The mask has six bits, so 0x40, its decimal form 64 and service6 all fall just past the end.
  // Text left over after a number, an empty name after a comma and a prefix without digits are
  // refused too, not skipped.
  for (const char* text : {"0x40", "64", "video", "talk,", "4x", "service6", "-1", "0x"}) {
    // A new string each time, so a message left by the previous text cannot satisfy the check
    // below.
    std::string error;
    EXPECT_FALSE(ParseServices(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ParseControl, TakesAFourCharacterCodeAndAnOptionalHexPayload) {
  std::string error;
  auto plain = ParseControl("PTZ_", &error);
  ASSERT_TRUE(plain.has_value()) << error;
  // P is 0x50, T 0x54, Z 0x5A and _ 0x5F, so the number written in hex shows the characters in
  // reverse.
  EXPECT_EQ(plain->command, 0x5F5A5450u);  // first character in the low byte
  EXPECT_TRUE(plain->payload.empty());
  auto withPayload = ParseControl("STYP:00ff10", &error);
  ASSERT_TRUE(withPayload.has_value()) << error;
  EXPECT_EQ(withPayload->payload, (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  // A colon with nothing after it is accepted and means the same as no colon.
  auto emptyPayload = ParseControl("ABCD:", &error);
  ASSERT_TRUE(emptyPayload.has_value());
  EXPECT_TRUE(emptyPayload->payload.empty());
  // Two digits make one byte, so 10200 digits give the largest payload, 5100 bytes; tooLong below
  // goes one byte over.
  auto largest = ParseControl("ABCD:" + std::string(2 * 5100, 'a'), &error);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->payload.size(), 5100u);

  const std::string tooLong = "ABCD:" + std::string(2 * 5101, 'a');
  for (const std::string& text :
       std::vector<std::string>{"ABC", "ABCDE", "ABCD:0", "ABCD:zz", "AB\x01D", tooLong}) {
    EXPECT_FALSE(ParseControl(text, &error).has_value()) << text;
  }
}

TEST(ParseTarget, SplitsHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  // The port must be a whole number from 1 to 65535 with nothing after it. The default applies
  // only when there is no colon; a colon without digits is an error.
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1", kDefaultPort},
      {"127.0.0.1:8000", true, "127.0.0.1", 8000},
      {"device.local:65535", true, "device.local", 65535},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:", false, "", 0},
      {"host:80x", false, "", 0},
      {":80", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host;
    // Preset to the default, so the row without a port passes whether ParseTarget writes the
    // default or leaves the port alone.
    uint16_t port = kDefaultPort;
    std::string error;
    EXPECT_EQ(ParseTarget(c.text, &host, &port, &error), c.ok) << c.text;
    // Host and port are compared only on success; the test relies on nothing about their values
    // after a refusal.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

class CommandLineTest : public ::testing::Test {
 protected:
  // Runs the parser on the arguments with the program name put in front as argv[0]. Both streams
  // are emptied first, so a test that calls this in a loop sees only the output of the latest run.
  ParseOutcome Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "netsession-cli");
    out_.str("");
    err_.str("");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), out_, err_);
  }
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CommandLineTest, AFullCommandLineFillsEverySetting) {
  const ParseOutcome outcome = Parse({"--user",
                                      "admin",
                                      "--services",
                                      "talk",
                                      "--stream-mode",
                                      "3",
                                      "--aux-name",
                                      "cam",
                                      "--json",
                                      "--ctrl",
                                      "PTZ_:0102",
                                      "--ctrl",
                                      "ZOOM",
                                      "--duration",
                                      "2.5",
                                      "--idle-timeout",
                                      "10",
                                      "--exit-on-deny",
                                      "--exit-on-busy",
                                      "10.1.2.3:9000"});
  ASSERT_TRUE(outcome.options.has_value()) << err_.str();
  const Options& options = *outcome.options;
  EXPECT_EQ(options.host, "10.1.2.3");
  EXPECT_EQ(options.port, 9000);
  EXPECT_EQ(options.user, "admin");
  // The name talk has already become its mask here.
  EXPECT_EQ(options.services, 4u);
  EXPECT_EQ(options.streamMode, 3);
  EXPECT_EQ(options.auxName, "cam");
  EXPECT_TRUE(options.json);
  // A repeated --ctrl adds to the list in the order given, so the first entry is the one with the
  // payload 0102, two bytes.
  ASSERT_EQ(options.controls.size(), 2u);
  EXPECT_EQ(options.controls[0].payload.size(), 2u);
  EXPECT_DOUBLE_EQ(options.durationSeconds, 2.5);
  EXPECT_DOUBLE_EQ(options.idleTimeoutSeconds, 10);
  EXPECT_TRUE(options.exitOnDeny);
  EXPECT_TRUE(options.exitOnBusy);
  EXPECT_FALSE(options.demo);
}

TEST_F(CommandLineTest, UsageErrorsExitWithTwoAndAPrefixedMessage) {
  // Where h ends a row it is a valid target, so the refusal has to come from the option before it.
  // The words inf and nan and the value 1e300 are accepted by the C library's number conversion,
  // so a successful conversion is not enough and the range needs its own check.
  const std::vector<std::vector<const char*>> bad = {
      {},                                      // no target
      {"--user", "u"},                         // still no target
      {"127.0.0.1"},                           // no user
      {"--demo", "--user", "u", "127.0.0.1"},  // demo has its own device
      {"--user", "u", "--stream-mode", "5", "h"},
      {"--user", "u", "--services", "video", "h"},
      {"--user", "u", "--ctrl", "TOOLONG", "h"},
      {"--user", "u", "--duration", "-1", "h"},
      {"--user", "u", "-d", "inf", "h"},
      {"--user", "u", "-d", "nan", "h"},
      {"--user", "u", "-d", "1e300", "h"},
      {"--user", "u", "-d", "31536001", "h"},  // more than a year
      {"--user", "u", "-d", "ten", "h"},
      {"--user", "u", "--idle-timeout", "-0.5", "h"},
      {"--user", "u", "--bogus", "h"},
      {"--user", "sixteen-chars-xx", "h"},  // the library takes 15 at most
      {"--user", "u", "--aux-name", "a-name-of-thirty-two-characters!", "h"},
      {"--user", "u", "h:99999"},
      {"--user", "u", "h", "extra"},
  };
  for (const auto& args : bad) {
    const ParseOutcome outcome = Parse(args);
    EXPECT_FALSE(outcome.options.has_value());
    // The arguments are joined only to name the failing row in the test output.
    std::string what;
    for (const char* arg : args) what += std::string(arg) + " ";
    EXPECT_EQ(outcome.exitCode, kExitUsage) << what;
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(err_.str().rfind("netsession-cli: ", 0), 0u) << what << ": " << err_.str();
  }
}

TEST_F(CommandLineTest, DurationsUpToAYearAreTaken) {
  // 31536000 is 365 * 86400, so the limit itself is still accepted, and so is zero.
  for (const char* seconds : {"0", "0.25", "31536000"}) {
    const ParseOutcome outcome =
        Parse({"--user", "u", "-d", seconds, "--idle-timeout", seconds, "h"});
    ASSERT_TRUE(outcome.options.has_value()) << seconds << ": " << err_.str();
    EXPECT_DOUBLE_EQ(outcome.options->durationSeconds, std::stod(seconds));
  }
}

// Files are opened when the run starts, so a missing one is a runtime failure, not a usage
// error; the parser takes the name as it is.
TEST_F(CommandLineTest, FilesAreNotOpenedWhileParsing) {
  // The talk service is requested because --talk is refused without it, which would hide what this
  // test is after.
  const ParseOutcome outcome = Parse({"--user", "u", "--password-file", "/nonexistent/pw",
                                      "--services", "talk", "--talk", "/nonexistent/talk", "h"});
  ASSERT_TRUE(outcome.options.has_value()) << err_.str();
  EXPECT_EQ(outcome.options->passwordFile, "/nonexistent/pw");
  EXPECT_EQ(outcome.options->talkFile, "/nonexistent/talk");
}

TEST_F(CommandLineTest, TalkNeedsTheTalkService) {
  // The two calls differ only in --services talk, so the missing service is what causes the
  // refusal.
  EXPECT_EQ(Parse({"--user", "u", "--talk", "/dev/null", "h"}).exitCode, kExitUsage);
  EXPECT_TRUE(Parse({"--user", "u", "--services", "talk", "--talk", "/dev/null", "h"}).options);
}

TEST_F(CommandLineTest, DemoNeedsNoTargetNorUser) {
  // Without --demo, leaving out either the target or the user is a usage error.
  const ParseOutcome outcome = Parse({"--demo", "--duration", "1"});
  ASSERT_TRUE(outcome.options.has_value()) << err_.str();
  EXPECT_TRUE(outcome.options->demo);
}

TEST_F(CommandLineTest, HelpExitsWithZeroAndDocumentsExitCodesAndPasswordSources) {
  const ParseOutcome outcome = Parse({"--help"});
  // Help gives no options although the exit code is success, so a caller has to test options
  // before starting a run, not the exit code.
  EXPECT_FALSE(outcome.options.has_value());
  EXPECT_EQ(outcome.exitCode, kExitSuccess);
  // The help text is expected on the output stream, whereas usage errors go to the error stream.
  const std::string help = out_.str();
  EXPECT_NE(help.find("Exit codes"), std::string::npos);
  EXPECT_NE(help.find("NETSESSION_PASSWORD"), std::string::npos);
  EXPECT_NE(help.find("--password-file"), std::string::npos);
  // The space at the end of the search text matters: without it, --password-file would match.
  EXPECT_EQ(help.find("--password "), std::string::npos);  // the refused option stays hidden
}

}  // namespace
}  // namespace netsession::cli
