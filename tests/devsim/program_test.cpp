// The netsession-devsim program: its arguments, its log on stderr, and a clean stop on
// SIGTERM, with the password never in its output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "protocol/format.h"
#include "raw_client.h"
#include "temp_path.h"

extern char** environ;

namespace devsim_test {
namespace {

namespace format = netsession::format;

constexpr const char* kSecret = "Pr0gr@mSecret";

// A running netsession-devsim with its stdout and stderr on pipes.
class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::string> environment) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), DEVSIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, DEVSIM_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    stdout_ = out[0];
    stderr_ = err[0];
  }

  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
    close(stderr_);
  }

  // The port the program printed on its first line of stdout.
  uint16_t ReadPort() {
    std::string line;
    char c;
    pollfd p{stdout_, POLLIN, 0};
    while (line.size() < 8 && poll(&p, 1, 5000) == 1 && read(stdout_, &c, 1) == 1 && c != '\n') {
      line.push_back(c);
    }
    return static_cast<uint16_t>(std::atoi(line.c_str()));
  }

  // Sends `signal` (if any) and waits up to five seconds for the exit; -1 if it hangs.
  int Finish(int signal = 0) {
    if (signal != 0) kill(pid_, signal);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  static std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    return text;
  }
  std::string Stdout() { return Drain(stdout_); }
  std::string Stderr() { return Drain(stderr_); }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
};

TEST(Program, ServesLoginsAndStopsCleanlyOnSigterm) {
  Program program({"--account", "operator", "--fps", "0", "--audio-interval", "0"},
                  {std::string("NETSESSION_DEVSIM_PASSWORD=") + kSecret});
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

  EXPECT_EQ(program.Finish(SIGTERM), 0);
  const std::string log = program.Stderr();
  EXPECT_NE(log.find("login ok for user 'operator'"), std::string::npos) << log;
  EXPECT_NE(log.find("login refused"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_EQ(log.find("not-it"), std::string::npos) << log;
}

TEST(Program, TakesAccountsFromFiles) {
  const std::string passwordFile = TempPath("devsim_program_password");
  const std::string accountsFile = TempPath("devsim_program_accounts");
  std::ofstream(passwordFile) << kSecret << "\n";
  std::ofstream(accountsFile) << "# two more\nviewer:V1ewerPw\nadmin:Adm1nPw\n";
  Program program({"--account", "operator", "--password-file", passwordFile, "--accounts-file",
                   accountsFile, "--fps", "0", "--quiet"},
                  {});
  const uint16_t port = program.ReadPort();
  ASSERT_NE(port, 0);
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

TEST(Program, ReportsUsageErrorsWithoutThePassword) {
  const std::string accountsFile = TempPath("devsim_program_bad_accounts");
  std::ofstream(accountsFile) << "operator:fine\nno-colon-" << kSecret << "\n";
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.args, {});
    const int exitCode = program.Finish();
    if (c.exitCode) {
      EXPECT_EQ(exitCode, *c.exitCode);
    } else {
      EXPECT_GT(exitCode, 0);
    }
    const std::string output = program.Stdout() + program.Stderr();
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(output.find(kSecret), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace devsim_test
