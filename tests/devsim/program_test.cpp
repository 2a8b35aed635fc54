// The netsession-devsim program: its arguments, its log on stderr, and a clean stop on
// SIGTERM, with the password never in its output.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "program_runner.h"
#include "raw_client.h"
#include "temp_path.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;

// The tests hand this to the program and then search its output for it.
constexpr const char* kSecret = "Pr0gr@mSecret";

TEST(Program, ServesLoginsAndStopsCleanlyOnSigterm) {
  // With video and audio switched off, the first message after each login request is the reply and
  // not a stream frame.
  Program program({"--account", "operator", "--fps", "0", "--audio-interval", "0"},
                  {std::string("NETSESSION_DEVSIM_PASSWORD=") + kSecret});
  // Reading the port also waits for the program to come up; 0 means that it printed no usable
  // number.
  const uint16_t port = program.ReadPort();
  ASSERT_NE(port, 0);
  RawClient good, bad;
  ASSERT_TRUE(good.Connect(port));
  auto reply = good.Login("operator", kSecret);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(Command(*reply), format::kCmdLoginOk);
  ASSERT_TRUE(bad.Connect(port));
  reply = bad.Login("operator", "not-it");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(Command(*reply), format::kCmdLoginFailed);

  // Finish() has to come first: Stderr() reads until the pipe closes, which happens only when the
  // program has ended.
  EXPECT_EQ(program.Finish(SIGTERM), 0);
  const std::string log = program.Stderr();
  EXPECT_NE(log.find("login ok for user 'operator'"), std::string::npos) << log;
  EXPECT_NE(log.find("login refused"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  // Neither the accepted password nor the refused one may appear, even though both logins were
  // logged.
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_EQ(log.find("not-it"), std::string::npos) << log;
}

TEST(Program, TakesAccountsFromFiles) {
  const std::string passwordFile = TempPath("devsim_program_password");
  const std::string accountsFile = TempPath("devsim_program_accounts");
  // The file ends in a newline that is not part of the password. The login below sends the bare
  // password, so it works only if the newline is stripped.
  std::ofstream(passwordFile) << kSecret << "\n";
  // The first line is a comment and must not be taken for an account.
  std::ofstream(accountsFile) << "# two more\nviewer:V1ewerPw\nadmin:Adm1nPw\n";
  // The environment is empty, so the operator's password can come only from the file.
  Program program({"--account", "operator", "--password-file", passwordFile, "--accounts-file",
                   accountsFile, "--fps", "0", "--quiet"},
                  {});
  const uint16_t port = program.ReadPort();
  ASSERT_NE(port, 0);
  // One account comes from the command line and two from the accounts file, which shows that the
  // two sources add up instead of replacing each other.
  for (const auto& [user, password] :
       {std::pair{"operator", kSecret}, {"viewer", "V1ewerPw"}, {"admin", "Adm1nPw"}}) {
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    const auto reply = client.Login(user, password);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Command(*reply), format::kCmdLoginOk) << user;
  }
  EXPECT_EQ(program.Finish(SIGINT), 0);
  EXPECT_EQ(program.Stderr(), "") << "--quiet logs nothing";
}

TEST(Program, ADeviceThatStoppedReadingResumesAfterTheGivenSeconds) {
  // All the periodic messages are off, so the only thing that can arrive after the login reply is
  // the answer to the keep-alive.
  Program program({"--account", "operator", "--fps", "0", "--audio-interval", "0",
                   "--event-interval", "0", "--stop-reading", "--resume-reading-after", "0.3"},
                  {std::string("NETSESSION_DEVSIM_PASSWORD=") + kSecret});
  const uint16_t port = program.ReadPort();
  ASSERT_NE(port, 0);
  RawClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Login("operator", kSecret).has_value());
  // The login was still answered, so the stop takes hold after it. This message then waits unread
  // in the socket buffers.
  ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
  Bytes answer;
  // 100 ms is well inside the 0.3 s pause, so an answer now would mean that the device never
  // stopped reading. The second read allows 3 s, ample for the pause to end.
  EXPECT_EQ(client.Read(answer, 100), ReadEnd::kTimeout);
  ASSERT_EQ(client.Read(answer, 3000), ReadEnd::kMessage);
  EXPECT_EQ(Command(answer), format::kCmdAck);
  EXPECT_EQ(program.Finish(SIGTERM), 0);
  EXPECT_NE(program.Stderr().find("conn 1: reading again"), std::string::npos);
}

TEST(Program, ReportsUsageErrorsWithoutThePassword) {
  const std::string accountsFile = TempPath("devsim_program_bad_accounts");
  std::ofstream(accountsFile) << "operator:fine\nno-colon-" << kSecret << "\n";
  // Each case names a text that the output must contain, so a failure for some unrelated reason
  // does not pass. The status value with a sign is eight characters long, so its length alone does
  // not give it away.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<int> exitCode;  // nothing: any failure
    const char* says;
  } cases[] = {
      {"help", {"--help"}, 0, "--accounts-file"},
      {"account without password", {"--account", "operator"}, 2, "NETSESSION_DEVSIM_PASSWORD"},
      {"bad accounts line", {"--accounts-file", accountsFile}, 2, "line 2"},
      {"unknown option", {"--no-such-option"}, std::nullopt, "no-such-option"},
      {"device kind of three", {"--device-kind", "ABC"}, std::nullopt, "four characters"},
      {"status bytes with a sign", {"--status", "-1000000"}, std::nullopt, "hex digits"},
      {"resume without a stop", {"--resume-reading-after", "1"}, std::nullopt, "--stop-reading"},
      {"resume after nothing",
       {"--stop-reading", "--resume-reading-after", "0"},
       std::nullopt,
       "--resume-reading-after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.args, {});
    // These runs are expected to end by themselves, so no signal is sent. A program that kept
    // running would give -1, which fails both checks below.
    const int exitCode = program.Finish();
    if (c.exitCode) {
      EXPECT_EQ(exitCode, *c.exitCode);
    } else {
      EXPECT_GT(exitCode, 0);
    }
    // The two streams are joined so that a case need not say which one carries its text.
    const std::string output = program.Stdout() + program.Stderr();
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(output.find(kSecret), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace devsim_test
