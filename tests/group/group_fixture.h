// A group over the scripted fake platform and a scripted poller, with sessions made by the
// library over the fake, every event recorded with the fake clock's millisecond.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "group/group.h"
#include "netsession.h"
#include "platform/fake.h"
#include "platform/platform.h"
#include "tests/group/scripted_poller.h"
#include "tests/support/session_fixture.h"

namespace netsession::group::test {

using netsession::test::Bytes;

// The fake clock's start, in milliseconds: a whole second.
inline constexpr uint64_t kStartMs = 1000000000;

struct Seen {
  NetSession* session;
  uint32_t event;
  uint64_t atMs;
};

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    auto scripted = std::make_unique<ScriptedPoller>();
    poller = scripted.get();
    group = std::make_unique<Group>(std::move(scripted));
    // Pacing has tests of its own; elsewhere a failed session reconnects at once.
    group->SetReconnectDelay(0, 0);
  }

  void TearDown() override {
    group.reset();
    for (NetSession* session : sessions_) session->Release(session);
  }

  NetSession* NewSession(const char* host = "10.0.0.1") {
    NetSession* session = NETSESSION_Init(host, 9000, nullptr, "operator", "secret", 0);
    EXPECT_NE(session, nullptr);
    sessions_.push_back(session);
    return session;
  }

  NetSession* AddSession(const char* host = "10.0.0.1") {
    NetSession* session = NewSession(host);
    EXPECT_EQ(group->Add(session, session), 0);
    return session;
  }

  // Forgets a session the test released itself.
  void Released(NetSession* session) { std::erase(sessions_, session); }

  static void Record(void* context, NetSession* session, void* user, uint32_t event) {
    auto* test = static_cast<GroupTest*>(context);
    EXPECT_EQ(user, session) << "the user pointer given to Add";
    test->seen.push_back({session, event, platform::NowMilliseconds()});
    if (test->onEvent) test->onEvent(session, event);
  }

  int32_t Run(int32_t timeoutMs) { return group->Run(timeoutMs, Record, this); }

  // Runs until the fake clock reaches `untilMs`.
  void RunUntil(uint64_t untilMs) {
    while (platform::NowMilliseconds() < untilMs) {
      ASSERT_GE(Run(static_cast<int32_t>(untilMs - platform::NowMilliseconds())), 0);
    }
  }

  // Queues bytes for the (one, shared) fake stream and lets the group take them in.
  void Deliver(NetSession* session, const Bytes& bytes) {
    const int32_t socket = session->socket;  // the callback may release the session
    fake::QueueIncoming(bytes);
    poller->ready[socket] = kReadable;
    Run(0);
    poller->ready.erase(socket);
  }

  // From a new session: connected at once, login sent and answered.
  void LogIn(NetSession* session) {
    Run(0);
    ASSERT_EQ(session->state, STATE_LOGIN_WAIT);
    Deliver(session, netsession::test::LoginOk());
    ASSERT_EQ(session->state, STATE_ONLINE);
  }

  std::vector<uint32_t> EventsOf(const NetSession* session) const {
    std::vector<uint32_t> events;
    for (const Seen& s : seen) {
      if (s.session == session) events.push_back(s.event);
    }
    return events;
  }

  ScriptedPoller* poller = nullptr;
  std::unique_ptr<Group> group;
  std::vector<Seen> seen;
  std::function<void(NetSession*, uint32_t)> onEvent;

 private:
  std::vector<NetSession*> sessions_;
};

}  // namespace netsession::group::test
