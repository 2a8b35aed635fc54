// Receive times: the monotonic clock anchored to the wall clock, so that they rise through a
// run whatever the wall clock does. When the two disagree by more than a second the wall
// clock was stepped (by hand, or by a time service catching up): the anchor moves to the new
// wall time, and the caller ends whatever spans the step.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "log.h"

namespace netsession::recorder {

inline constexpr int64_t kClockStepMicros = 1000000;

class ReceiveClock {
 public:
  struct Reading {
    int64_t micros = 0;      // the receive time, microseconds since the epoch
    int64_t stepMicros = 0;  // how far the wall clock stepped since the last reading; 0 if not
  };

  Reading Now(uint64_t steadyMicros, int64_t wallMicros);

 private:
  std::optional<int64_t> offset_;  // wall minus monotonic at the anchor
};

// One line per step, however many loops (each with a ReceiveClock of its own) see it: a loop
// that sees a step soon after another loop told of one says nothing.
class ClockStepLog {
 public:
  explicit ClockStepLog(LogFn log) : log_(std::move(log)) {}
  void Report(int64_t stepMicros, uint64_t steadyMicros);

 private:
  static constexpr uint64_t kQuietMicros = 5000000;

  LogFn log_;
  std::mutex mutex_;
  std::optional<uint64_t> lastMicros_;  // steady: the last step told
};

}  // namespace netsession::recorder
