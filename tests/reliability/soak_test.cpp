// 1,000 sessions driven from one thread against one simulator, so that socket descriptors
// go above 1023: all log in and receive video; the simulator restarts and every session is
// back online within 10 seconds; then all are released and no descriptor remains.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "descriptors.h"
#include "host_session.h"
#include "tests/support/loopback_device.h"

namespace reliability {
namespace {

constexpr int kSessions = 1000;
// Two descriptors per session (host and device side) and some to spare.
constexpr rlim_t kDescriptorsNeeded = 2 * kSessions + 256;
constexpr milliseconds kFirstLoginBound{30000};
constexpr milliseconds kBackOnlineBound{10000};
constexpr int kHighestSelectDescriptor = 1023;

// Long enough for every session to send two keep-alives and have them answered.
constexpr milliseconds kSteadySpan{8000};

struct Soaked {
  NetSession* session = nullptr;
  bool online = false;
  bool sawVideo = false;
  int frames = 0;
  int lost = 0;
};

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RaiseDescriptorLimit(kDescriptorsNeeded)) << "cannot raise the descriptor limit";
    descriptorsBefore_ = OpenDescriptorCount();
  }
  void TearDown() override {
    for (Soaked& s : sessions_) {
      if (s.session != nullptr) s.session->Release(s.session);
    }
    sessions_.clear();
    device_.reset();
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_) << "descriptors remain";
  }

  // One sweep of Process over every session; true when each is online and has seen video.
  bool Sweep() {
    bool all = true;
    int events = 0;
    for (Soaked& s : sessions_) {
      // A zero time-out: the wait must work on descriptors above 1023 without blocking.
      s.session->Wait(s.session, 0, 0);
      const uint32_t event = s.session->Process(s.session);
      events += event != EVENT_NONE;
      switch (Kind(event)) {
        case EVENT_LOGIN_OK:
          s.online = true;
          break;
        case EVENT_VIDEO:
          s.sawVideo = s.online;
          ++s.frames;
          break;
        default:
          if (EndsConnection(event)) {
            s.online = s.sawVideo = false;
            ++s.lost;
          }
      }
      all = all && s.online && s.sawVideo;
    }
    // A host with nothing to do sleeps rather than spinning.
    if (events == 0) std::this_thread::sleep_for(milliseconds(1));
    return all;
  }

  bool SweepUntilAllStream(milliseconds limit) {
    const auto giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
      if (Sweep()) return true;
    }
    return false;
  }

  // Sweeps for `span`; every session must stay online and keep receiving video.
  void SweepSteadily(milliseconds span) {
    std::vector<int> framesBefore;
    for (const Soaked& s : sessions_) framesBefore.push_back(s.frames);
    const auto until = Clock::now() + span;
    while (Clock::now() < until) Sweep();
    int lost = 0;
    int starved = 0;
    for (size_t i = 0; i < sessions_.size(); ++i) {
      lost += sessions_[i].lost;
      starved += sessions_[i].frames <= framesBefore[i] + 1;
    }
    EXPECT_EQ(lost, 0) << "connections lost while nothing failed";
    EXPECT_EQ(starved, 0) << "sessions that stopped receiving video";
  }

  int Streaming() const {
    return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(),
                                          [](const Soaked& s) { return s.online && s.sawVideo; }));
  }

  std::unique_ptr<RunningDevice> device_;
  std::vector<Soaked> sessions_;

 private:
  int descriptorsBefore_ = 0;
};

TEST_F(SoakTest, ThousandSessionsStreamSurviveARestartAndLeaveNothingBehind) {
  devsim::Options options = DeviceOptions();
  options.streams.videoFps = 2;
  options.streams.videoPayloadSize = 64;
  options.streams.firstFramePayloadSize = 128;
  options.streams.audioIntervalMs = 0;
  options.streams.eventIntervalMs = 0;
  device_ = std::make_unique<RunningDevice>(options);
  ASSERT_TRUE(device_->started());
  sessions_.resize(kSessions);
  for (Soaked& s : sessions_) {
    s.session = NETSESSION_Init("127.0.0.1", device_->Port(), nullptr, kUser, kPassword, 0);
    ASSERT_NE(s.session, nullptr);
  }

  EXPECT_TRUE(SweepUntilAllStream(kFirstLoginBound))
      << Streaming() << " of " << kSessions << " sessions logged in and got video";
  const auto highest = std::max_element(
      sessions_.begin(), sessions_.end(),
      [](const Soaked& a, const Soaked& b) { return a.session->socket < b.session->socket; });
  EXPECT_GT(highest->session->socket, kHighestSelectDescriptor);
  SweepSteadily(kSteadySpan);

  device_->simulator().Stop();
  ASSERT_TRUE(device_->simulator().Start());
  device_->simulator().StartThread();
  const auto restarted = Clock::now();
  for (Soaked& s : sessions_) s.online = s.sawVideo = false;
  const bool back = SweepUntilAllStream(kBackOnlineBound);
  EXPECT_TRUE(back) << Streaming() << " of " << kSessions << " sessions back within 10 s";
  EXPECT_LE(Clock::now() - restarted, kBackOnlineBound);
  EXPECT_GE(device_->Stats().loginsOk, uint64_t{2 * kSessions});
}

}  // namespace
}  // namespace reliability
