// netsession::Group against the in-process simulator: callables as handlers, the user
// pointer, removal inside the handler, and exceptions carried out of the C callback.
#include <gtest/gtest.h>

#include <netsession_group.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "simulator_fixture.h"
#include "wire/format.h"

namespace cpp_test {
namespace {

using namespace std::chrono_literals;
using netsession::Event;
using netsession::EventKind;
using netsession::Group;
using netsession::Session;
using netsession::SessionRef;

class GroupTest : public devsim_test::SimulatorTest {
 protected:
  void SetUp() override {
    auto options = BaseOptions();
    options.streams.videoFps = 200;
    StartSimulator(options);
    for (int i = 0; i < 2; ++i) {
      sessions_.emplace_back("127.0.0.1", Port(), devsim_test::kUser, devsim_test::kPassword);
    }
  }

  // Runs the group until `done` holds, for at most timeoutMs.
  template <typename Handler, typename Done>
  bool RunUntil(Group& group, Handler&& handler, Done done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (group.run(50ms, handler) < 0) return false;
    }
    return true;
  }

  std::vector<Session> sessions_;
};

TEST_F(GroupTest, EveryEventReachesTheHandlerWithItsSessionAndUser) {
  Group group;
  int users[2] = {0, 1};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(group.add(sessions_[i], &users[i]));
  EXPECT_FALSE(group.add(sessions_[0]));  // once only
  EXPECT_GE(group.descriptor(), 0);

  int frames[2] = {0, 0};
  auto handler = [&](SessionRef session, Event event, void* user) {
    const int index = *static_cast<int*>(user);
    EXPECT_EQ(session.get(), sessions_[index].get());
    if (event.kind() == EventKind::video) {
      const auto payload = event.payload();
      const auto expected = devsim::VideoPayload(event.video().value_a, payload.size());
      EXPECT_EQ(std::memcmp(payload.data(), expected.data(), payload.size()), 0);
      ++frames[index];
    }
  };
  EXPECT_TRUE(RunUntil(group, handler, [&] { return frames[0] >= 5 && frames[1] >= 5; }));
  EXPECT_TRUE(group.remove(sessions_[1]));
  EXPECT_FALSE(group.remove(sessions_[1]));
}

TEST_F(GroupTest, AHandlerMayRemoveItsSession) {
  Group group;
  for (Session& session : sessions_) ASSERT_TRUE(group.add(session));
  std::vector<const NetSession*> removed;
  auto handler = [&](SessionRef session, Event event) {
    if (event.kind() != EventKind::video) return;
    EXPECT_TRUE(group.remove(session));
    removed.push_back(session.get());
  };
  EXPECT_TRUE(RunUntil(group, handler, [&] { return removed.size() == 2; }));
  EXPECT_NE(removed[0], removed[1]);
  EXPECT_EQ(group.timeout(), -1ms);  // an empty group sets no limit
}

// A frame handed on past the handler: its session held, its payload stays while the other
// session's frames come, and its own frames come again once it is resumed.
TEST_F(GroupTest, AHeldSessionKeepsItsFrameUntilResumed) {
  Group group;
  for (Session& session : sessions_) ASSERT_TRUE(group.add(session));
  const NetSession* const heldRecord = sessions_[0].get();
  netsession::Bytes kept;
  std::vector<std::byte> snapshot;
  int heldFrames = 0, otherFrames = 0;
  auto handler = [&](SessionRef session, Event event) {
    if (event.kind() != EventKind::video) return;
    if (session.get() != heldRecord) {
      ++otherFrames;
      return;
    }
    ++heldFrames;
    if (!kept.empty()) return;
    EXPECT_TRUE(group.hold(session));
    kept = event.payload();
    snapshot.assign(kept.begin(), kept.end());
  };
  ASSERT_TRUE(RunUntil(group, handler, [&] { return heldFrames == 1; }));
  const int otherBefore = otherFrames;
  ASSERT_TRUE(RunUntil(group, handler, [&] { return otherFrames >= otherBefore + 20; }));
  EXPECT_EQ(heldFrames, 1) << "no frame for the held session";
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), snapshot.begin(), snapshot.end()));

  EXPECT_TRUE(group.resume(SessionRef(sessions_[0].get())));
  EXPECT_TRUE(RunUntil(group, handler, [&] { return heldFrames >= 3; }));
  EXPECT_TRUE(group.remove(sessions_[0]));
  EXPECT_FALSE(group.hold(SessionRef(sessions_[0].get()))) << "not in the group";
}

// A Session leaves its group when destroyed, and a Group may go before its sessions.
TEST_F(GroupTest, EitherTheSessionOrTheGroupMayGoFirst) {
  Group group;
  {
    Session passing("127.0.0.1", Port(), devsim_test::kUser, devsim_test::kPassword);
    ASSERT_TRUE(group.add(passing));
    Session moved = std::move(passing);  // membership goes with the record
  }
  EXPECT_EQ(group.timeout(), -1ms);  // no session left in it
  int events = 0;
  ASSERT_TRUE(group.add(sessions_[0]));
  EXPECT_TRUE(RunUntil(
      group, [&](SessionRef, Event) { ++events; }, [&] { return events > 3; }));

  {
    Group shortLived;
    ASSERT_TRUE(shortLived.add(sessions_[1]));
  }
  Group later;
  ASSERT_TRUE(later.add(sessions_[1]));
  events = 0;
  EXPECT_TRUE(RunUntil(
      later, [&](SessionRef, Event) { ++events; }, [&] { return events > 3; }));
  sessions_.clear();  // both leave their groups here, before the groups go
  EXPECT_EQ(group.timeout(), -1ms);
  EXPECT_EQ(later.timeout(), -1ms);
}

TEST_F(GroupTest, AnExceptionFromTheHandlerLeavesRun) {
  Group group;
  for (Session& session : sessions_) ASSERT_TRUE(group.add(session));
  int calls = 0;
  auto throwing = [&](SessionRef, Event) {
    ++calls;
    throw std::runtime_error("handler");
  };
  bool thrown = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!thrown && std::chrono::steady_clock::now() < deadline) {
    try {
      EXPECT_GE(group.run(50ms, throwing), 0);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(calls, 1);  // the run's later events were not delivered
}

}  // namespace
}  // namespace cpp_test
