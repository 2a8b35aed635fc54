/*
 * Keeps one timer per stream kind and tells which is due and when the next one will be. Due
 * changes nothing: after sending, the caller has to move the timer with Advance, Schedule or Stop,
 * or the same stream stays due. The replay timer has no interval, so each of its times comes from
 * Schedule.
 */
#include "stream_clock.h"

#include <cmath>

namespace devsim {

namespace {

constexpr int kMaxLagIntervals = 5;
constexpr double kGoldenRatioShare = 0.6180339887498949;

size_t IndexOf(StreamKind kind) {
  return static_cast<size_t>(kind);
}

Clock::duration Milliseconds(uint32_t ms) {
  return std::chrono::milliseconds(ms);
}

Clock::duration FrameInterval(uint32_t fps) {
  // A rate of zero must not reach the division. 30 fps gives 33,333 microseconds, the fraction
  // dropped.
  return fps == 0 ? Clock::duration::zero()
                  : std::chrono::duration_cast<Clock::duration>(
                        std::chrono::microseconds(1'000'000 / fps));
}

}  // namespace

void StreamClock::Start(Clock::time_point now, const Streams& streams) {
  // Listed in the order of StreamKind, whose values index timers_.
  const std::array<Clock::duration, kKinds> intervals{
      FrameInterval(streams.videoFps), Milliseconds(streams.audioIntervalMs),
      Milliseconds(streams.eventIntervalMs), Clock::duration::zero()};
  for (size_t i = 0; i < kKinds; ++i) {
    timers_[i].interval = intervals[i];
    timers_[i].on = intervals[i] > Clock::duration::zero();
    timers_[i].next = now + intervals[i];
  }
}

void StreamClock::Stop(StreamKind kind) {
  timers_[IndexOf(kind)].on = false;
}

void StreamClock::Schedule(StreamKind kind, Clock::time_point next) {
  Timer& timer = timers_[IndexOf(kind)];
  timer.next = next;
  timer.on = true;
}

std::optional<StreamKind> StreamClock::Due(Clock::time_point now) const {
  std::optional<StreamKind> due;
  Clock::time_point earliest = now;
  for (size_t i = 0; i < kKinds; ++i) {
    // A time equal to now is due, and of two equal times the later kind wins.
    if (timers_[i].on && timers_[i].next <= earliest) {
      earliest = timers_[i].next;
      due = static_cast<StreamKind>(i);
    }
  }
  return due;
}

void StreamClock::Advance(StreamKind kind, Clock::time_point now) {
  Timer& timer = timers_[IndexOf(kind)];
  if (timer.interval == Clock::duration::zero()) return;
  timer.next += timer.interval;
  // At 40 ms intervals a stream still over 200 ms behind restarts at now + 40 ms; a smaller lag is
  // caught up message by message.
  if (timer.next + kMaxLagIntervals * timer.interval < now) timer.next = now + timer.interval;
}

std::optional<Clock::time_point> StreamClock::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const Timer& timer : timers_) {
    if (timer.on && (!next || timer.next < *next)) next = timer.next;
  }
  return next;
}

Clock::duration StaggerOffset(const Streams& streams, uint64_t connectionId) {
  Clock::duration shortest = Clock::duration::zero();
  for (const Clock::duration interval :
       {FrameInterval(streams.videoFps), Milliseconds(streams.audioIntervalMs),
        Milliseconds(streams.eventIntervalMs)}) {
    if (interval > Clock::duration::zero() &&
        (shortest == Clock::duration::zero() || interval < shortest)) {
      shortest = interval;
    }
  }
  // Id 1 gives about 0.618 and id 2 about 0.236, so a shortest interval of 40 ms yields 24.7 ms
  // and 9.4 ms.
  const double share = std::fmod(static_cast<double>(connectionId) * kGoldenRatioShare, 1.0);
  return std::chrono::duration_cast<Clock::duration>(shortest * share);
}

}  // namespace devsim
