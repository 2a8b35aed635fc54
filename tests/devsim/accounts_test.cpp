// Account lines: what they accept, what they refuse, and that errors never show a password.
#include "accounts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "temp_path.h"

namespace {

using devsim::Account;
using devsim_test::TempPath;

TEST(Accounts, ParsesLines) {
  // Each case pairs a whole file text with the accounts expected from it, in file order. Only the
  // first colon separates, so "a:b:c" gives user "a" and password "b:c", and fifteen characters is
  // the longest text allowed on either side.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"one", "admin:secret\n", {{"admin", "secret"}}},
      {"no final line end", "admin:secret", {{"admin", "secret"}}},
      {"CRLF line ends", "a:1\r\nb:2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"comments and blank lines", "# users\n\na:1\n  \t\n", {{"a", "1"}}},
      {"colon inside the password", "a:b:c\n", {{"a", "b:c"}}},
      {"empty password", "a:\n", {{"a", ""}}},
      {"fifteen characters",
       "fifteen-chars!!:fifteen-chars!!",
       {{"fifteen-chars!!", "fifteen-chars!!"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Account> accounts;
    std::string error;
    ASSERT_TRUE(devsim::ParseAccounts(c.text, accounts, error)) << error;
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(accounts.size(), c.expected.size());
    for (size_t i = 0; i < accounts.size(); ++i) {
      EXPECT_EQ(accounts[i].user, c.expected[i].first);
      EXPECT_EQ(accounts[i].password, c.expected[i].second);
    }
  }
}

TEST(Accounts, RefusesBadLinesWithoutShowingThem) {
  // The second field is the text that must not appear in the error, whether it is a password, an
  // overlong user name or part of a line without a colon. The error has to name the line number
  // instead, counted from 1.
  const struct {
    const char* text;
    const char* secret;
    const char* line;
  } cases[] = {
      {"good:pw\nno-colon-hunter2\n", "hunter2", "line 2"},
      {"toolong:sixteen-chars-xx\n", "sixteen-chars-xx", "line 1"},
      {"a-user-name-of-16:pw\n", "a-user-name-of-16", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Account> accounts;
    std::string error;
    EXPECT_FALSE(devsim::ParseAccounts(c.text, accounts, error));
    // In the first case a good account precedes the bad line, and it too must not be kept.
    EXPECT_TRUE(accounts.empty()) << "a bad file adds no account";
    EXPECT_NE(error.find(c.line), std::string::npos) << error;
    EXPECT_EQ(error.find(c.secret), std::string::npos) << error;
  }
}

TEST(Accounts, PasswordFileTakesItsFirstLine) {
  const std::string path = TempPath("devsim_password_file");
  // The temporary stream closes at the end of this statement, so the contents are on disk before
  // they are loaded.
  std::ofstream(path) << "s3cret\r\nignored\n";
  std::string password;
  std::string error;
  ASSERT_TRUE(devsim::LoadPasswordFile(path, password, error)) << error;
  // The carriage return is dropped along with the line feed.
  EXPECT_EQ(password, "s3cret");
  std::remove(path.c_str());
  // With the file gone, loading must report failure.
  EXPECT_FALSE(devsim::LoadPasswordFile(path, password, error));
}

}  // namespace
