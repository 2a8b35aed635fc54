// The group on loopback against the device simulator, over each poller the platform has:
// many sessions log in and stream through one thread, quiet ones stay alive, and sessions
// leave the group (and are released) inside their own callbacks.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "devsim.h"
#include "group/group.h"
#include "netsession.h"
#include "netsession_group.h"
#include "tests/event_loop/poller_cases.h"
#include "tests/support/loopback_device.h"
#include "wire/little_endian.h"

namespace netsession::group::test {
namespace {

using Clock = std::chrono::steady_clock;
using event_loop::test::PollerCase;
using event_loop::test::PollerName;
using event_loop::test::Pollers;
using std::chrono::milliseconds;

// What one session saw: events by kind, and the video frames checked against the device's.
struct Tally {
  std::map<uint32_t, int> events;
  uint32_t nextFrame = 0;
  int frameGaps = 0;
  int damagedFrames = 0;
  Clock::time_point lastFrameAt{};
  Clock::duration longestPause{};  // between two frames

  int Count(uint32_t kind) const {
    const auto found = events.find(kind);
    return found == events.end() ? 0 : found->second;
  }
};

class GroupLoopbackTest : public ::testing::TestWithParam<PollerCase> {
 protected:
  void SetUp() override {
    std::unique_ptr<Poller> poller = GetParam().make();
    ASSERT_NE(poller, nullptr);
    group_ = std::make_unique<Group>(std::move(poller));
  }

  void TearDown() override {
    group_.reset();
    for (NetSession* session : sessions_) session->Release(session);
  }

  // Starts a simulator; the first one started is device_.
  uint16_t StartDevice(const devsim::Options& options) {
    devices_.push_back(std::make_unique<reliability::RunningDevice>(options));
    EXPECT_TRUE(devices_.back()->started());
    if (device_ == nullptr) device_ = devices_.back().get();
    return devices_.back()->Port();
  }

  // Sessions to the device at `port` (by default the first), each with a tally of its own.
  std::vector<NetSession*> AddSessions(int count, uint16_t port = 0) {
    std::vector<NetSession*> added;
    for (int i = 0; i < count; ++i) {
      NetSession* session = NETSESSION_Init("127.0.0.1", port != 0 ? port : device_->Port(),
                                            nullptr, reliability::kUser, reliability::kPassword, 0);
      EXPECT_NE(session, nullptr);
      sessions_.push_back(session);
      added.push_back(session);
      EXPECT_EQ(group_->Add(session, &tallies_[session]), 0);
    }
    return added;
  }

  static void Record(void* context, NetSession* session, void* user, uint32_t event) {
    auto* test = static_cast<GroupLoopbackTest*>(context);
    auto* tally = static_cast<Tally*>(user);
    ++tally->events[event & EVENT_MASK];
    if ((event & EVENT_MASK) == EVENT_VIDEO) CheckFrame(session, *tally);
    if (test->onEvent_) test->onEvent_(session, event);
  }

  static void CheckFrame(const NetSession* session, Tally& tally) {
    const uint32_t frame = session->videoValueA;
    const Clock::time_point now = Clock::now();
    if (tally.nextFrame != 0)
      tally.longestPause = std::max(tally.longestPause, now - tally.lastFrameAt);
    tally.lastFrameAt = now;
    if (frame != tally.nextFrame) ++tally.frameGaps;
    tally.nextFrame = frame + 1;
    const std::vector<uint8_t> expected =
        devsim::VideoPayload(frame, static_cast<size_t>(session->dataLength));
    if (std::memcmp(session->data, expected.data(), expected.size()) != 0) ++tally.damagedFrames;
  }

  // Runs the group until `done` holds or `limit` passes; true when it held.
  template <typename Done>
  bool RunUntil(Done done, milliseconds limit) {
    const auto giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
      if (group_->Run(50, Record, this) < 0) return false;
      if (done()) return true;
    }
    return done();
  }

  bool Every(const std::function<bool(const Tally&)>& holds) const {
    for (const auto& [session, tally] : tallies_) {
      if (!holds(tally)) return false;
    }
    return true;
  }

  bool EveryOf(const std::vector<NetSession*>& sessions,
               const std::function<bool(const Tally&)>& holds) {
    for (NetSession* session : sessions) {
      if (!holds(tallies_[session])) return false;
    }
    return true;
  }

  std::vector<std::unique_ptr<reliability::RunningDevice>> devices_;
  reliability::RunningDevice* device_ = nullptr;
  std::unique_ptr<Group> group_;
  std::vector<NetSession*> sessions_;
  std::map<NetSession*, Tally> tallies_;
  std::function<void(NetSession*, uint32_t)> onEvent_;
};

TEST_P(GroupLoopbackTest, ManySessionsLogInAndReceiveEveryFrameInOrder) {
  StartDevice(reliability::DeviceOptions());
  AddSessions(16);
  ASSERT_TRUE(RunUntil([&] { return Every([](const Tally& t) { return t.nextFrame >= 25; }); },
                       milliseconds(10000)));
  for (const auto& [session, tally] : tallies_) {
    EXPECT_EQ(tally.Count(EVENT_LOGIN_OK), 1);
    EXPECT_EQ(tally.frameGaps, 0);
    EXPECT_EQ(tally.damagedFrames, 0);
    EXPECT_EQ(tally.Count(EVENT_DISCONNECTED) + tally.Count(EVENT_TIMEOUT), 0);
  }
}

TEST_P(GroupLoopbackTest, QuietSessionsKeepTheirLinksAlive) {
  devsim::Options options = reliability::DeviceOptions();
  options.streams.videoFps = 0;
  options.streams.audioIntervalMs = 0;
  options.streams.eventIntervalMs = 0;
  StartDevice(options);
  constexpr int kSessions = 8;
  AddSessions(kSessions);
  // One keep-alive at login and the next 3 to 4 s later: two each within 4.5 s.
  const bool kept = RunUntil([&] { return device_->Stats().keepAlives >= uint64_t{2} * kSessions; },
                             milliseconds(4500));
  EXPECT_TRUE(kept) << device_->Stats().keepAlives << " keep-alives";
  EXPECT_EQ(device_->Stats().onlineConnections, static_cast<uint32_t>(kSessions));
  EXPECT_TRUE(Every([](const Tally& t) { return t.Count(EVENT_DISCONNECTED) == 0; }));
}

// The old loop processed a connecting session with a wait of up to 10 ms, so every dead
// device held up the whole round: 100 of them, a second per round.
TEST_P(GroupLoopbackTest, DeadDevicesNeitherStallTheLiveSessionsNorStayUnreported) {
  StartDevice(reliability::DeviceOptions());
  devsim::Options neverAccepts = reliability::DeviceOptions();
  neverAccepts.faults.refuseConnections = devsim::RefuseMode::kNeverAccept;
  devsim::Options neverAnswers = reliability::DeviceOptions();
  neverAnswers.faults.neverAnswerLogin = true;
  const std::vector<NetSession*> live = AddSessions(4);
  const std::vector<NetSession*> hanging = AddSessions(100, StartDevice(neverAccepts));
  const std::vector<NetSession*> unanswered = AddSessions(20, StartDevice(neverAnswers));

  const auto timedOut = [](const Tally& t) { return t.Count(EVENT_TIMEOUT) > 0; };
  ASSERT_TRUE(RunUntil([&] { return EveryOf(hanging, timedOut) && EveryOf(unanswered, timedOut); },
                       milliseconds(8000)));
  for (NetSession* session : live) {
    const Tally& tally = tallies_[session];
    EXPECT_EQ(tally.Count(EVENT_LOGIN_OK), 1);
    EXPECT_GE(tally.nextFrame, 100u) << "50 frames a second for the 3 to 4 s of the time-outs";
    EXPECT_EQ(tally.frameGaps, 0);
    EXPECT_LT(tally.longestPause, milliseconds(400));
  }
}

// Sending threads meet the group's thread in the session's send queue, whose count the
// group reads to know whether to watch for writing.
TEST_P(GroupLoopbackTest, AnotherThreadSendsWhileTheGroupRuns) {
  StartDevice(reliability::DeviceOptions());
  NetSession* sender = AddSessions(2).front();
  ASSERT_TRUE(RunUntil([&] { return Every([](const Tally& t) { return t.nextFrame > 0; }); },
                       milliseconds(5000)));
  constexpr uint32_t kCommands = 200;
  const uint32_t command = wire::FourCC("TEST");
  std::atomic<bool> failed{false};
  std::thread thread([&] {
    for (uint32_t i = 0; i < kCommands; ++i) {
      int32_t result = -3;
      while (result == -3) {  // no free send buffer yet: the queue drains as the group runs
        result = sender->SendCtrl(sender, command, &i, sizeof i);
        if (result == -3) std::this_thread::sleep_for(milliseconds(1));
      }
      if (result != 0) failed = true;
    }
  });
  const auto commandsSeen = [&] {
    uint32_t seen = 0;
    for (const devsim::ControlCommand& c : device_->Stats().controlCommands) {
      seen += c.command == command ? 1 : 0;
    }
    return seen;
  };
  const bool allArrived = RunUntil([&] { return commandsSeen() == kCommands; }, milliseconds(5000));
  thread.join();
  EXPECT_TRUE(allArrived) << commandsSeen() << " of " << kCommands;
  EXPECT_FALSE(failed);
  EXPECT_TRUE(Every([](const Tally& t) { return t.frameGaps == 0; }));
}

// Closing sessions inside a callback frees their socket numbers, and the next connection
// made gets the lowest free one: another session's old number. Its registration must not
// be forgotten on behalf of the session that used the number before.
TEST_P(GroupLoopbackTest, SocketNumberReusedByAnotherSessionKeepsBothWatched) {
  StartDevice(reliability::DeviceOptions());
  ASSERT_EQ(group_->SetReconnectDelay(0, 0), 0);
  const std::vector<NetSession*> pair = AddSessions(2);
  ASSERT_TRUE(RunUntil([&] { return Every([](const Tally& t) { return t.nextFrame > 0; }); },
                       milliseconds(5000)));
  int32_t freedNumber = -1;
  int32_t reusedBy = -1;
  onEvent_ = [&](NetSession* session, uint32_t event) {
    if (freedNumber < 0 && (event & EVENT_MASK) == EVENT_VIDEO) {
      NetSession* other = session == pair[0] ? pair[1] : pair[0];
      if (other->socket > session->socket) return;  // wait for the higher of the two
      freedNumber = other->socket;
      other->Close(other);
      session->Close(session);
    } else if ((event & EVENT_MASK) == EVENT_LOGIN_OK && reusedBy < 0 &&
               session->socket == freedNumber) {
      reusedBy = session->socket;
    }
  };
  for (auto& [session, tally] : tallies_) tally.events.clear();
  ASSERT_TRUE(RunUntil(
      [&] {
        return Every([](const Tally& t) { return t.Count(EVENT_LOGIN_OK) > 0; }) &&
               Every([](const Tally& t) { return t.Count(EVENT_VIDEO) >= 10; });
      },
      milliseconds(1500)))
      << "each session logged in again and receives frames, none left deaf until a timer";
  EXPECT_EQ(reusedBy, freedNumber) << "the number was reused, as this test intends";
}

TEST_P(GroupLoopbackTest, SessionsRemovedAndReleasedInsideTheirCallbacks) {
  StartDevice(reliability::DeviceOptions());
  AddSessions(8);
  int released = 0;
  onEvent_ = [&](NetSession* session, uint32_t event) {
    if ((event & EVENT_MASK) != EVENT_VIDEO) return;
    ASSERT_EQ(group_->Remove(session), 0);
    std::erase(sessions_, session);
    session->Release(session);
    ++released;
  };
  ASSERT_TRUE(RunUntil([&] { return group_->Timeout() == -1; }, milliseconds(10000)));
  EXPECT_EQ(released, 8);
  EXPECT_TRUE(device_->WaitForStats([](const devsim::Stats& s) { return s.logouts == 8; },
                                    milliseconds(3000)));
}

#if defined(__linux__)
void CountEvent(void* context, NetSession*, void*, uint32_t) {
  ++*static_cast<int*>(context);
}

// A foreign event loop waits on the group's descriptor and its time-out, and calls Run with
// a time-out of 0 when either says so.
TEST(GroupDescriptorTest, DescriptorIsReadableWhileASocketOfTheGroupIsReady) {
  reliability::RunningDevice device(reliability::DeviceOptions());
  ASSERT_TRUE(device.started());
  NetSessionGroup* group = NETSESSION_GroupCreate();
  ASSERT_NE(group, nullptr);
  NetSession* session = NETSESSION_Init("127.0.0.1", device.Port(), nullptr, reliability::kUser,
                                        reliability::kPassword, 0);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(NETSESSION_GroupAdd(group, session, nullptr), 0);
  pollfd descriptor{NETSESSION_GroupDescriptor(group), POLLIN, 0};
  ASSERT_GE(descriptor.fd, 0);

  int events = 0;
  const auto giveUp = Clock::now() + milliseconds(5000);
  int readableTurns = 0;
  while (events < 20 && Clock::now() < giveUp) {
    const int32_t timeout = NETSESSION_GroupTimeout(group);
    ASSERT_GE(timeout, 0) << "a session is in the group";
    ASSERT_LE(timeout, 4000) << "no timer of a session lies further ahead";
    if (poll(&descriptor, 1, std::min(timeout, 100)) == 1) ++readableTurns;
    ASSERT_GE(NETSESSION_GroupRun(group, 0, CountEvent, &events), 0);
  }
  EXPECT_GE(events, 20) << "the login and the frames that followed";
  EXPECT_GT(readableTurns, 10);
  ASSERT_EQ(NETSESSION_GroupRemove(group, session), 0);
  EXPECT_EQ(NETSESSION_GroupTimeout(group), -1) << "empty: no limit";
  NETSESSION_GroupDestroy(group);
  session->Release(session);
}
#endif

INSTANTIATE_TEST_SUITE_P(Pollers, GroupLoopbackTest, ::testing::ValuesIn(Pollers()), PollerName);

}  // namespace
}  // namespace netsession::group::test
