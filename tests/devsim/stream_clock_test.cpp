// The timing of the streams: intervals, the most overdue stream first, and no burst after
// the loop was held up.
#include "stream_clock.h"

#include <gtest/gtest.h>

namespace {

using devsim::Clock;
using devsim::StreamClock;
using devsim::StreamKind;
using std::chrono::milliseconds;

// The two intervals differ so that due times interleave (30, 40, 60, 80, 90 ms) and first coincide
// at 120 ms. A test switches a stream off by setting its field to zero in its own copy.
devsim::Streams VideoAndAudio() {
  devsim::Streams s;
  s.videoFps = 25;  // every 40 ms
  s.audioIntervalMs = 30;
  s.eventIntervalMs = 0;
  return s;
}

TEST(StreamClock, SendsEachStreamAtItsIntervalMostOverdueFirst) {
  const Clock::time_point t0{};
  StreamClock clock;
  clock.Start(t0, VideoAndAudio());
  // The first send comes one whole interval after Start, not at Start itself, so nothing is due at
  // 29 ms.
  EXPECT_FALSE(clock.Due(t0 + milliseconds(29)).has_value());
  EXPECT_EQ(*clock.NextDue(), t0 + milliseconds(30));

  // At 100 ms: audio was due at 30, 60, 90 and video at 40, 80, in time order.
  const Clock::time_point now = t0 + milliseconds(100);
  // Due only names the most overdue stream; Advance is what moves it on. With `now` held fixed,
  // the loop ends once both next times lie past 100 ms, and without Advance it would never end.
  std::vector<StreamKind> order;
  while (const auto kind = clock.Due(now)) {
    order.push_back(*kind);
    clock.Advance(*kind, now);
  }
  EXPECT_EQ(order,
            (std::vector<StreamKind>{StreamKind::kAudio, StreamKind::kVideo, StreamKind::kAudio,
                                     StreamKind::kVideo, StreamKind::kAudio}));
  // Audio last went for 90 ms and video for 80 ms, so both come next at 120. The next time is
  // counted from the due time, not from `now`, which would have given audio 130.
  EXPECT_EQ(*clock.NextDue(), t0 + milliseconds(120));
}

TEST(StreamClock, ZeroIntervalsAndStoppedStreamsAreNeverDueAndReplayIsScheduled) {
  const Clock::time_point t0{};
  devsim::Streams off = VideoAndAudio();
  off.videoFps = 0;
  off.audioIntervalMs = 0;
  StreamClock clock;
  clock.Start(t0, off);
  EXPECT_FALSE(clock.NextDue().has_value());

  // The replay stream has no interval: it is due once at each scheduled time.
  clock.Schedule(StreamKind::kReplay, t0 + milliseconds(70));
  EXPECT_FALSE(clock.Due(t0 + milliseconds(69)).has_value());
  const Clock::time_point late = t0 + milliseconds(5000);
  ASSERT_EQ(clock.Due(late), StreamKind::kReplay);
  // With no interval to add, Advance cannot move the replay on: whoever drives the clock must call
  // Schedule or Stop after sending, or Due returns the same stream again.
  clock.Advance(StreamKind::kReplay, late);
  EXPECT_EQ(clock.Due(late), StreamKind::kReplay) << "Advance leaves a scheduled time alone";
  clock.Schedule(StreamKind::kReplay, late + milliseconds(3));
  EXPECT_FALSE(clock.Due(late).has_value());
  EXPECT_EQ(*clock.NextDue(), late + milliseconds(3));
  clock.Stop(StreamKind::kReplay);
  EXPECT_FALSE(clock.Due(late + milliseconds(500)).has_value());
}

TEST(StreamClock, FarBehindStartsAgainFromNow) {
  const Clock::time_point t0{};
  StreamClock clock;
  devsim::Streams s = VideoAndAudio();
  s.audioIntervalMs = 0;
  clock.Start(t0, s);
  const Clock::time_point late = t0 + milliseconds(10'000);
  ASSERT_EQ(clock.Due(late), StreamKind::kVideo);
  // Being 10,000 ms behind at 40 ms a frame is 250 frames. One is sent and the next is counted
  // from `late`, unlike the 100 ms lag in the first test, which is made up send by send.
  clock.Advance(StreamKind::kVideo, late);
  EXPECT_FALSE(clock.Due(late).has_value()) << "no burst of 250 frames";
  EXPECT_EQ(*clock.NextDue(), late + milliseconds(40));
}

TEST(StreamClock, StaggeredConnectionsSpreadOverTheShortestInterval) {
  const devsim::Streams streams = VideoAndAudio();  // audio's 30 ms is the shorter
  constexpr int kConnections = 300;
  constexpr int kSlices = 10;
  int perSlice[kSlices] = {};
  for (uint64_t id = 1; id <= kConnections; ++id) {
    const auto offset = devsim::StaggerOffset(streams, id);
    ASSERT_GE(offset, Clock::duration::zero()) << id;
    ASSERT_LT(offset, milliseconds(30)) << id;
    // Dividing two durations gives a plain integer: an offset of 29 ms lands in slice 290 / 30 =
    // 9. The two assertions above keep the index within the array.
    ++perSlice[offset * kSlices / milliseconds(30)];
  }
  for (int slice = 0; slice < kSlices; ++slice) {
    // An even spread puts 300 / 10 = 30 connections in each slice, so 27 to 33 pass.
    EXPECT_NEAR(perSlice[slice], kConnections / kSlices, 3) << "slice " << slice;
  }
  devsim::Streams off = streams;
  off.videoFps = 0;
  off.audioIntervalMs = 0;
  EXPECT_EQ(devsim::StaggerOffset(off, 7), Clock::duration::zero());
}

}  // namespace
