// Decides, before each Process call, whether the host waits on the socket, sleeps, or calls
// Process at once, so that the Wait/Process loop never spins:
// - after a connection failure, the reconnection backoff holds the next attempt back;
// - after a refused login the library pauses 3 to 4 s with no socket, and Wait returns at
//   once; the host sleeps through the pause and then looks in every tenth of a second;
// - Wait's time-out stays under a second so keep-alives leave on time;
// - a socket that reports ready over and over while no event results is looked at less
//   often, so a misbehaving peer cannot make the host spin.
#pragma once

#include <cstdint>

#include "backoff.h"
#include "pacing_clock.h"

namespace netsession::cli {

struct LoopTimings {
  Duration socketWaitLimit = Milliseconds(500);  // keep-alives are due every 3 to 4 s
  Duration connectingWait = Milliseconds(20);    // Wait cannot see a connect complete
  Duration sleepSlice = Milliseconds(250);       // longest sleep, so Ctrl-C is seen soon
  Duration retryPause = Seconds(3);              // the library's shortest refused-login pause
  Duration retryPoll = Milliseconds(100);        // then how often the host looks
  int spinThreshold = 256;                       // empty wake-ups before throttling
  Duration spinSleep = Milliseconds(10);
};

struct LoopStep {
  enum class Action {
    kProcess,     // call Process
    kWaitSocket,  // call Wait with `duration`, then Process
    kSleep,       // sleep for `duration`, then ask again
  };
  Action action = Action::kProcess;
  Duration duration{};
  Duration sleepFirst{};  // kProcess and kWaitSocket: a pause before the call
};

class LoopPacer {
 public:
  // Each message takes two Process calls, so once the socket has woken the host calls
  // Process again at once until this many calls in a row report nothing.
  static constexpr int kBurstEndsAfter = 2;

  LoopPacer(LoopTimings timings, ReconnectBackoff backoff);

  // `state` is the session's state after the call; `woke` tells whether the Wait before it
  // reported the socket ready.
  void OnProcessed(uint32_t code, int32_t state, bool woke, TimePoint now);

  // What to do next. `hostDeadline` is the next moment the host itself has work (a talk
  // block, the end of the run); no wait or sleep runs past it.
  LoopStep Next(int32_t state, TimePoint now, TimePoint hostDeadline) const;

  // The pause that the last connection failure started.
  Duration ReconnectPause(TimePoint now) const { return backoff_.Remaining(now); }
  int consecutiveFailures() const { return backoff_.consecutiveFailures(); }

 private:
  Duration SleepFor(Duration wanted, TimePoint now, TimePoint hostDeadline) const;
  Duration WaitFor(Duration wanted, TimePoint now, TimePoint hostDeadline) const;

  LoopTimings timings_;
  ReconnectBackoff backoff_;
  int32_t lastState_ = -1;
  TimePoint retryStarted_{};
  int emptyWakeups_ = 0;
  int idleCalls_ = kBurstEndsAfter;  // Process results in a row that reported nothing
};

}  // namespace netsession::cli
