// Timing of a connection's timed streams: which message is due next and when.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "devsim.h"

namespace devsim {

using Clock = std::chrono::steady_clock;

enum class StreamKind { kVideo, kAudio, kEvent, kReplay };

class StreamClock {
 public:
  // Every stream with a non-zero rate starts due one interval after `now`; a zero interval
  // leaves that stream off. The replay stream starts off.
  void Start(Clock::time_point now, const Streams& streams);
  void Stop(StreamKind kind);
  // Makes a stream without an interval due once, at `next` (replay, by recorded times).
  void Schedule(StreamKind kind, Clock::time_point next);

  // The stream whose message is most overdue at `now`, if any.
  std::optional<StreamKind> Due(Clock::time_point now) const;
  // Moves the stream's next time on by one interval; a scheduled stream is left as it is.
  // A stream that has fallen far behind
  // (the loop was held up) starts again from `now` rather than sending a burst.
  void Advance(StreamKind kind, Clock::time_point now);
  // The earliest time anything is due; nothing when every stream is off.
  std::optional<Clock::time_point> NextDue() const;

 private:
  struct Timer {
    Clock::duration interval{};
    Clock::time_point next{};
    bool on = false;
  };
  static constexpr size_t kKinds = 4;
  std::array<Timer, kKinds> timers_{};
};

// How far before its login a connection's staggered streams start: a share of the shortest
// interval of `streams`, spread over connection ids by the golden ratio, so that any number of
// connections fall evenly across it. Zero when every stream is off.
Clock::duration StaggerOffset(const Streams& streams, uint64_t connectionId);

}  // namespace devsim
