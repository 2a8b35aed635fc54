// examples/example_host.c run as a program against the simulator: what hosts copy must pace
// its reconnections, so a device that is down for a few seconds costs a handful of attempts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "devsim.h"
#include "tests/support/cli_process.h"

namespace {

using netsession::cli::test::CliProcess;
using netsession::cli::test::CliResult;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kUser[] = "viewer";
constexpr char kPassword[] = "Example-Pw-1";

// Output lines that start with `kind` (the example prints the event's name first).
int CountLines(const std::string& out, const std::string& kind) {
  std::istringstream lines(out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kind + " ", 0) == 0) ++count;
  }
  return count;
}

class ExampleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    devsim::Options options;
    options.accounts = {{kUser, kPassword}};
    device_ = std::make_unique<devsim::Simulator>(std::move(options));
    ASSERT_TRUE(device_->Start());
    device_->StartThread();
  }
  void TearDown() override { device_->Stop(); }

  // Waits until the simulator has seen `logins` logins in all, at most `limit`.
  bool LoginsReach(uint64_t logins, milliseconds limit) const {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (device_->stats().loginsOk < logins) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  std::unique_ptr<devsim::Simulator> device_;
};

TEST_F(ExampleHost, ADeviceDownForThreeSecondsCostsAHandfulOfAttempts) {
  const std::string port = std::to_string(device_->Port());
  CliProcess host({EXAMPLE_HOST_PATH, "127.0.0.1", port, kUser, "30"},
                  {{"NETSESSION_PASSWORD", kPassword}});
  ASSERT_TRUE(LoginsReach(1, seconds(5)));

  device_->Stop();  // the connection ends and the port refuses connections
  std::this_thread::sleep_for(seconds(3));
  ASSERT_TRUE(device_->Start()) << "the port could not be bound again";
  device_->StartThread();
  // The pause after four failures in a row is at most 4 s.
  const bool back = LoginsReach(2, seconds(8));

  host.Signal(SIGINT);
  const CliResult result = host.Wait(seconds(5));
  ASSERT_TRUE(back) << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(CountLines(result.out, "LOGIN_OK"), 2) << result.out;
  // 0.5, 0.5 to 1, 1 to 2 and 2 to 4 s between attempts: a handful in three seconds, where an
  // unpaced loop makes thousands.
  const int failures = CountLines(result.out, "DISCONNECTED") +
                       CountLines(result.out, "CONNECT_FAILED") + CountLines(result.out, "TIMEOUT");
  EXPECT_GE(failures, 2) << result.out;
  EXPECT_LE(failures, 6) << result.out;
  EXPECT_EQ(CountLines(result.out, "RETRY"), failures) << result.out;
}

}  // namespace
