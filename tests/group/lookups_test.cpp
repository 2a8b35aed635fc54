// Host names in a group: looked up away from the loop thread, the answer handed to the
// session's attempt, kept for a minute; a failed or unanswered lookup reported as the
// attempt's failure with its reason, and paced like a failed connect.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "group/host_lookups.h"
#include "tests/group/group_fixture.h"

namespace netsession::group::test {
namespace {

constexpr const char* kName = "camera.example";
constexpr uint32_t kAddress = 0x0C00000Au;
constexpr int32_t kWakeDescriptor = 999;

// Lookups the test answers by hand, waking the group's poller as the real ones do; every
// Start is recorded with the fake clock's time.
class ScriptedLookups final : public HostLookups {
 public:
  std::vector<uint64_t> startedAtMs;
  std::vector<LookupAnswer> answers;

  int32_t Start(const std::string& name) override {
    EXPECT_EQ(name, kName);
    startedAtMs.push_back(platform::NowMilliseconds());
    return 0;
  }
  std::vector<LookupAnswer> TakeAnswers() override { return std::exchange(answers, {}); }
  int32_t Descriptor() const override { return kWakeDescriptor; }
};

class GroupLookupTest : public GroupTest {
 protected:
  void SetUp() override {
    GroupTest::SetUp();
    auto scriptedPoller = std::make_unique<ScriptedPoller>();
    poller = scriptedPoller.get();
    auto scripted = std::make_unique<ScriptedLookups>();
    lookups = scripted.get();
    group = std::make_unique<Group>(std::move(scriptedPoller), std::move(scripted));
    group->SetReconnectDelay(0, 0);
  }

  // The answer, and the wake-up that ends the next wait, taken back as a drain would.
  void Answer(int32_t error) {
    lookups->answers.push_back({kName, error, kAddress});
    poller->ready[kWakeDescriptor] = kReadable;
    ASSERT_GE(Run(10000), 0);
    poller->ready.erase(kWakeDescriptor);
  }

  ScriptedLookups* lookups = nullptr;
};

TEST_F(GroupLookupTest, ANamedSessionWaitsForItsAnswerAndConnectsToItWithoutALookup) {
  NetSession* named = AddSession(kName);
  NetSession* numeric = AddSession();
  Run(0);
  EXPECT_EQ(numeric->state, STATE_LOGIN_WAIT) << "a numeric address is never looked up";
  EXPECT_EQ(named->state, STATE_CONNECT);
  EXPECT_EQ(lookups->startedAtMs.size(), 1u);
  EXPECT_EQ(fake::CountCalls("socket"), 1);

  Run(0);
  EXPECT_EQ(lookups->startedAtMs.size(), 1u) << "one lookup per attempt";
  Answer(0);
  EXPECT_EQ(named->state, STATE_LOGIN_WAIT);
  EXPECT_EQ(fake::LastConnectAddress(), kAddress);
  EXPECT_EQ(fake::CountCalls("resolve"), 0) << "Process looked nothing up";
}

TEST_F(GroupLookupTest, AnAnswerServesEveryAttemptForAMinute) {
  NetSession* first = AddSession(kName);
  Run(0);
  Answer(0);
  ASSERT_EQ(first->state, STATE_LOGIN_WAIT);
  group->Remove(first);

  NetSession* second = AddSession(kName);
  Run(0);
  EXPECT_EQ(second->state, STATE_LOGIN_WAIT);
  EXPECT_EQ(lookups->startedAtMs.size(), 1u);
  group->Remove(second);

  fake::AdvanceMilliseconds(kAddressLifetimeMs);
  NetSession* third = AddSession(kName);
  Run(0);
  EXPECT_EQ(third->state, STATE_CONNECT) << "the answer has expired";
  EXPECT_EQ(lookups->startedAtMs.size(), 2u);
}

struct FailureCase {
  const char* name;
  uint64_t answerAfterMs;  // 0: never answered
  int32_t lookupError;
  int32_t reportedError;
  uint64_t failsAfterMs;
};

class LookupFailureTest : public GroupLookupTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LookupFailureTest, IsTheAttemptsFailureWithItsReasonAndIsPaced) {
  const FailureCase& c = GetParam();
  ASSERT_EQ(group->SetReconnectDelay(1000, 1000), 0);
  NetSession* session = AddSession(kName);
  Run(0);
  EXPECT_EQ(group->Timeout(), static_cast<int32_t>(kLookupTimeoutMs)) << "no spinning";
  if (c.answerAfterMs != 0) {
    RunUntil(kStartMs + c.answerAfterMs);
    Answer(c.lookupError);
  }
  for (int turns = 0; seen.empty() && turns < 10; ++turns) ASSERT_GE(Run(10000), 0);
  ASSERT_EQ(seen.size(), 1u);

  EXPECT_EQ(seen[0].event, EVENT_CONNECT_FAILED);
  EXPECT_EQ(seen[0].atMs, kStartMs + c.failsAfterMs);
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_NAME_LOOKUP);
  EXPECT_EQ(session->diagnostics.platformError, c.reportedError);
  EXPECT_EQ(fake::CountCalls("socket"), 0);

  RunUntil(kStartMs + c.failsAfterMs + 1500);
  ASSERT_EQ(lookups->startedAtMs.size(), 2u);
  EXPECT_EQ(lookups->startedAtMs[1], kStartMs + c.failsAfterMs + 1000) << "paced";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LookupFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", 1000, platform::kErrHostNotFound, platform::kErrHostNotFound, 1000},
        FailureCase{"ResolverGaveUp", 4000, platform::kErrTryAgain, platform::kErrTryAgain, 4000},
        FailureCase{"Unanswered", 0, 0, platform::kErrTimedOut, kLookupTimeoutMs}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace netsession::group::test
