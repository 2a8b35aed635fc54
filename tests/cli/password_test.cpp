/*
 * Checks which source supplies the password. ResolvePassword looks at a named file first, then at
 * the environment variable, then at a prompt if stdin is a terminal, and the first source present
 * decides, even when it is empty or cannot be read. The fixture stands in for the environment and
 * the prompt with its own members, so no real variable or keyboard is involved. The last test
 * covers the command line, where a password is refused outright.
 */
#include "password.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "options.h"

namespace netsession::cli {
namespace {

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the six X in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/netsession-cli-password-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // Only the name is kept; WriteFile opens the file again by its path.
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void WriteFile(const std::string& contents) {
    // Binary mode keeps \r\n as written. The temporary stream closes at the end of the statement,
    // so the contents are in the file before it is read.
    std::ofstream(path_, std::ios::binary) << contents;
  }

  // Builds sources that read the fixture through this, so changing environment_ or typed_ later
  // also affects a PasswordSources already made. File and terminal are left for the test to set.
  PasswordSources Sources() {
    PasswordSources sources;
    sources.getenv = [this](const char* name) -> const char* {
      // find is used because operator[] would insert an empty entry and turn an unset variable
      // into an empty password.
      const auto found = environment_.find(name);
      return found == environment_.end() ? nullptr : found->second.c_str();
    };
    sources.prompt = [this]() -> std::optional<std::string> {
      ++prompts_;
      return typed_;
    };
    return sources;
  }

  std::string path_;
  std::map<std::string, std::string> environment_;
  // A test resets this to play a user who abandons the prompt.
  std::optional<std::string> typed_ = "typed";
  int prompts_ = 0;
};

TEST_F(PasswordTest, FileGivesItsFirstLineWithoutTheLineEnding) {
  // Only the line ending is removed, so a space before it belongs to the password. An empty first
  // line is an empty password, not an error.
  const std::pair<std::string, std::string> cases[] = {
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret", "secret"},
      {"first\nsecond\n", "first"},
      {"\n", ""},
      {"with space \n", "with space "},
  };
  for (const auto& [contents, expected] : cases) {
    WriteFile(contents);
    auto sources = Sources();
    sources.file = path_;
    const PasswordResult result = ResolvePassword(sources);
    ASSERT_TRUE(result.password.has_value()) << result.error;
    EXPECT_EQ(*result.password, expected);
  }
}

TEST_F(PasswordTest, FileComesBeforeTheEnvironmentWhichComesBeforeThePrompt) {
  WriteFile("fromfile\n");
  environment_[kPasswordVariable] = "fromenv";
  auto sources = Sources();
  sources.stdinIsTerminal = true;
  sources.file = path_;
  EXPECT_EQ(ResolvePassword(sources).password, "fromfile");
  // Taking away one source at a time lets the next one show through.
  sources.file.reset();
  EXPECT_EQ(ResolvePassword(sources).password, "fromenv");
  environment_.clear();
  EXPECT_EQ(ResolvePassword(sources).password, "typed");
  // One prompt over three calls shows that the first two did not ask.
  EXPECT_EQ(prompts_, 1);
}

TEST_F(PasswordTest, AnEmptyVariableIsAnEmptyPassword) {
  environment_[kPasswordVariable] = "";
  auto sources = Sources();
  // A prompt would be possible here, so the count of zero shows that a variable set to nothing
  // still counts as set.
  sources.stdinIsTerminal = true;
  EXPECT_EQ(ResolvePassword(sources).password, "");
  EXPECT_EQ(prompts_, 0);
}

TEST_F(PasswordTest, NoTerminalNoPromptAndAnErrorThatNamesTheSources) {
  auto sources = Sources();
  const PasswordResult result = ResolvePassword(sources);
  EXPECT_FALSE(result.password.has_value());
  // typed_ holds text, so a prompt would have succeeded; without a terminal it is not tried.
  EXPECT_EQ(prompts_, 0);
  EXPECT_NE(result.error.find("--password-file"), std::string::npos);
  EXPECT_NE(result.error.find(kPasswordVariable), std::string::npos);
}

TEST_F(PasswordTest, AnAbandonedPromptGivesNoPassword) {
  typed_.reset();
  auto sources = Sources();
  sources.stdinIsTerminal = true;
  EXPECT_FALSE(ResolvePassword(sources).password.has_value());
}

TEST_F(PasswordTest, TooLongForTheLibraryIsRefusedWithoutShowingIt) {
  // A password of exactly the maximum length is still accepted.
  const std::string longest(kMaxPasswordLength, 'k');
  const std::string tooLong = "TooLongSecret123";  // 16 characters
  environment_[kPasswordVariable] = longest;
  EXPECT_EQ(ResolvePassword(Sources()).password, longest);
  environment_[kPasswordVariable] = tooLong;
  const PasswordResult fromEnv = ResolvePassword(Sources());
  EXPECT_FALSE(fromEnv.password.has_value());
  // The error may end up on a screen or in a log, so it must not contain the password.
  EXPECT_EQ(fromEnv.error.find(tooLong), std::string::npos);
  WriteFile(tooLong + "\n");
  auto sources = Sources();
  sources.file = path_;
  const PasswordResult fromFile = ResolvePassword(sources);
  EXPECT_FALSE(fromFile.password.has_value());
  EXPECT_EQ(fromFile.error.find(tooLong), std::string::npos);
}

TEST_F(PasswordTest, AMissingFileIsAnError) {
  auto sources = Sources();
  sources.file = path_ + ".missing";
  environment_[kPasswordVariable] = "fromenv";  // not a fallback for a named file
  const PasswordResult result = ResolvePassword(sources);
  EXPECT_FALSE(result.password.has_value());
  EXPECT_NE(result.error.find(".missing"), std::string::npos);
}

// A password on the command line is refused as a usage error, and its value is not echoed.
TEST(PasswordOnTheCommandLine, IsRefusedWithoutEchoingIt) {
  // The value is given as a separate argument, joined with an equals sign, and after the short
  // option. Each form must be recognized, or its value could be repeated in a message about an
  // unknown option.
  const std::vector<std::vector<const char*>> commandLines = {
      {"netsession-cli", "--user", "u", "--password", "Hunter2Secret", "127.0.0.1"},
      {"netsession-cli", "--user", "u", "--password=Hunter2Secret", "127.0.0.1"},
      {"netsession-cli", "--user", "u", "-p", "Hunter2Secret", "127.0.0.1"},
  };
  for (const auto& argv : commandLines) {
    std::ostringstream out;
    std::ostringstream err;
    const ParseOutcome outcome =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    EXPECT_FALSE(outcome.options.has_value());
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_EQ(out.str().find("Hunter2Secret"), std::string::npos);
    EXPECT_EQ(err.str().find("Hunter2Secret"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("not taken on the command line"), std::string::npos);
  }
}

}  // namespace
}  // namespace netsession::cli
