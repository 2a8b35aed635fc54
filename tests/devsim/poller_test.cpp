// Both pollers report the same readiness for the same sockets: epoll where the simulator runs
// on Linux, and the poll() fallback it uses elsewhere, tested here side by side.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "poller.h"

namespace {

using devsim::Poller;
using devsim::Readiness;

// One poller implementation to run the whole suite against; the name becomes the suffix of each
// test's name.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<Poller>()> make;
};

class PollerTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // A fresh poller and socket pair for each test. A failed ASSERT here keeps the test body from
    // running, so the tests can use both without checking.
    poller_ = GetParam().make();
    ASSERT_NE(poller_, nullptr);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair_), 0);
  }
  void TearDown() override {
    // An end that a test has closed itself is set to -1 and skipped. Closing its old number again
    // could hit a descriptor that has since been given out anew.
    for (int fd : pair_) {
      if (fd >= 0) close(fd);
    }
  }

  // What one wait without blocking reports for the watched end.
  short ReadyNow(uint64_t token = kToken) {
    // The zero time-out makes this a snapshot. Events are merged over all entries, so 0 means that
    // nothing was reported, and an entry under another token fails the test.
    std::vector<Readiness> ready;
    poller_->Wait(std::chrono::nanoseconds::zero(), ready);
    short events = 0;
    for (const Readiness& r : ready) {
      EXPECT_EQ(r.token, token);
      events = static_cast<short>(events | r.events);
    }
    return events;
  }

  static constexpr uint64_t kToken = 77;
  std::unique_ptr<Poller> poller_;
  int pair_[2] = {-1, -1};
};

TEST_P(PollerTest, ReportsWhatIsWatchedUntilItIsConsumed) {
  ASSERT_TRUE(poller_->Add(pair_[0], kToken, POLLIN));
  EXPECT_EQ(ReadyNow(), 0) << "writable, but nobody asked";
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  EXPECT_EQ(ReadyNow(), POLLIN);
  EXPECT_EQ(ReadyNow(), POLLIN) << "level-triggered: still unread";
  char byte;
  ASSERT_EQ(read(pair_[0], &byte, 1), 1);
  EXPECT_EQ(ReadyNow(), 0);

  // Change replaces both the token and the interest. The byte has been read by now, so only
  // POLLOUT is left to report.
  ASSERT_TRUE(poller_->Change(pair_[0], kToken + 1, POLLIN | POLLOUT));
  EXPECT_EQ(ReadyNow(kToken + 1), POLLOUT);
  ASSERT_TRUE(poller_->Change(pair_[0], kToken, POLLIN));
  // The socket is still writable, so silence shows that the POLLOUT interest was really dropped.
  EXPECT_EQ(ReadyNow(), 0);
}

TEST_P(PollerTest, RemovedSocketsAreNeverReported) {
  ASSERT_TRUE(poller_->Add(pair_[0], kToken, POLLIN | POLLOUT));
  EXPECT_FALSE(poller_->Add(pair_[0], kToken, POLLIN)) << "watched twice";
  poller_->Remove(pair_[0]);
  // The socket is writable all along, so a registration left behind by Remove, or by the refused
  // second Add, would show up here.
  EXPECT_EQ(ReadyNow(), 0);
  EXPECT_FALSE(poller_->Change(pair_[0], kToken, POLLIN));
  poller_->Remove(pair_[0]);  // a second time does no harm
}

TEST_P(PollerTest, APeerThatGoesAwayIsReportedEvenWithoutReadInterest) {
  // POLLIN is left out on purpose: a closed peer also makes a socket readable, and that must not
  // be reported to a caller who did not ask for it.
  ASSERT_TRUE(poller_->Add(pair_[0], kToken, POLLRDHUP));
  close(pair_[1]);
  pair_[1] = -1;
  const short events = ReadyNow();
  // Either flag will do, since POLLHUP is reported whether or not it was asked for.
  EXPECT_NE(events & (POLLRDHUP | POLLHUP), 0) << events;
  EXPECT_EQ(events & POLLIN, 0);
}

// Timers are met by the wait's time-out: returning early would wake the loop for nothing.
TEST_P(PollerTest, AWaitWithNothingReadyLastsItsWholeTimeOut) {
  ASSERT_TRUE(poller_->Add(pair_[0], kToken, POLLIN));
  // Neither time-out is a whole number of milliseconds. A poller that rounded down would return
  // after 0 ms instead of 0.3, or after 2 ms instead of 2.5.
  for (const auto timeout : {std::chrono::microseconds(300), std::chrono::microseconds(2500)}) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Readiness> ready;
    poller_->Wait(timeout, ready);
    EXPECT_TRUE(ready.empty());
    // Only the lower bound is checked, as a busy machine may wake the test late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
  }
}

TEST_P(PollerTest, ManySocketsEachUnderItsOwnToken) {
  constexpr int kPairs = 50;
  std::vector<std::array<int, 2>> pairs(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pairs[i].data()), 0);
    ASSERT_TRUE(poller_->Add(pairs[i][0], static_cast<uint64_t>(i), POLLIN));
  }
  // Every third one readable; every seventh removed, so the rest move about inside the poller.
  for (int i = 0; i < kPairs; i += 7) poller_->Remove(pairs[i][0]);
  // Sockets 0, 21 and 42 are both removed and written to, so data waiting on a removed socket must
  // stay unreported.
  for (int i = 0; i < kPairs; i += 3) ASSERT_EQ(write(pairs[i][1], "x", 1), 1);
  std::vector<Readiness> ready;
  poller_->Wait(std::chrono::milliseconds(100), ready);
  std::vector<uint64_t> tokens;
  for (const Readiness& r : ready) tokens.push_back(r.token);
  // The order of the reports is not part of the contract, so the tokens are sorted before
  // comparing.
  std::sort(tokens.begin(), tokens.end());
  std::vector<uint64_t> expected;
  // Of the 17 multiples of three below 50, the three that are also multiples of seven drop out,
  // which leaves 14 tokens.
  for (int i = 0; i < kPairs; i += 3) {
    if (i % 7 != 0) expected.push_back(static_cast<uint64_t>(i));
  }
  EXPECT_EQ(tokens, expected);
  for (auto& p : pairs) {
    close(p[0]);
    close(p[1]);
  }
}

const Kind kKinds[] = {
#ifdef __linux__
    {"epoll", devsim::MakeEpollPoller},
#endif
    {"poll", devsim::MakePollPoller},
};

INSTANTIATE_TEST_SUITE_P(Both, PollerTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                           return std::string(kind.param.name);
                         });

}  // namespace
