// Pacing of reconnection attempts. The library starts a new connection attempt at once after
// every failure; a host that just loops would hammer a device that refuses connections. The
// host waits instead: half a second after the first failure, twice as long after each further
// one up to 30 seconds, each pause shortened by a random share so that many hosts do not
// retry in step. A login starts the sequence over.
#pragma once

#include <functional>

#include "pacing_clock.h"

namespace netsession::cli {

struct BackoffPolicy {
  Duration first = Milliseconds(500);
  Duration longest = Seconds(30);
  double jitter = 0.5;  // a pause is cut by up to this share of itself, never below `first`
};

class ReconnectBackoff {
 public:
  // Uniform numbers in [0, 1).
  using RandomSource = std::function<double()>;

  ReconnectBackoff(BackoffPolicy policy, RandomSource random);

  // A connection attempt failed at `now`; returns the pause before the next one.
  Duration OnFailure(TimePoint now);
  // Logged in: the next failure pauses for the first interval again.
  void OnLogin();

  bool Ready(TimePoint now) const { return now >= resumeAt_; }
  Duration Remaining(TimePoint now) const;
  int consecutiveFailures() const { return failures_; }

 private:
  Duration NominalPause() const;

  BackoffPolicy policy_;
  RandomSource random_;
  int failures_ = 0;
  TimePoint resumeAt_{};
};

}  // namespace netsession::cli
