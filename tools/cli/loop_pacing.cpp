/*
 * Chooses the host's next step from the session state and a few counters. OnProcessed must be
 * called after each Process call to keep the counters and the backoff current; Next only reads
 * them, so asking twice changes nothing.
 */
#include "loop_pacing.h"

#include <algorithm>
#include <utility>

#include "event_names.h"
#include "netsession.h"

namespace netsession::cli {

LoopPacer::LoopPacer(LoopTimings timings, ReconnectBackoff backoff)
    : timings_(timings), backoff_(std::move(backoff)) {}

void LoopPacer::OnProcessed(uint32_t code, int32_t state, bool woke, TimePoint now) {
  if (NETSESSION_IsConnectionFailure(code)) backoff_.OnFailure(now);
  if (NETSESSION_IsLoginSuccess(code)) backoff_.OnLogin();
  // Only entering the state starts the pause; staying in it must not move the start. lastState_ is
  // therefore updated afterwards.
  if (state == STATE_RETRY_WAIT && lastState_ != STATE_RETRY_WAIT) retryStarted_ = now;
  lastState_ = state;
  // Counts only while the socket reported ready, so a quiet connection whose waits time out is not
  // throttled.
  emptyWakeups_ = (woke && code == EVENT_NONE) ? emptyWakeups_ + 1 : 0;
  idleCalls_ = code == EVENT_NONE ? idleCalls_ + 1 : 0;
}

namespace {

Duration Until(TimePoint deadline, TimePoint now) {
  // A deadline already past gives zero, not a negative duration.
  return std::max(Duration::zero(), deadline - now);
}

}  // namespace

Duration LoopPacer::SleepFor(Duration wanted, TimePoint now, TimePoint hostDeadline) const {
  return std::min({wanted, Until(hostDeadline, now), timings_.sleepSlice});
}

Duration LoopPacer::WaitFor(Duration wanted, TimePoint now, TimePoint hostDeadline) const {
  return std::min(wanted, Until(hostDeadline, now));
}

LoopStep LoopPacer::Next(int32_t state, TimePoint now, TimePoint hostDeadline) const {
  using Action = LoopStep::Action;
  switch (state) {
    case STATE_CONNECT:
      if (!backoff_.Ready(now)) {
        return {Action::kSleep, SleepFor(backoff_.Remaining(now), now, hostDeadline), {}};
      }
      return {Action::kProcess, {}, {}};
    case STATE_RETRY_WAIT: {
      // Only Process ends the pause, which the library measures in whole clock seconds.
      const TimePoint pauseEnds = retryStarted_ + timings_.retryPause;
      if (now < pauseEnds)
        return {Action::kSleep, SleepFor(pauseEnds - now, now, hostDeadline), {}};
      // The pause should be over, so Process is tried after each 100 ms sleep until the state
      // changes.
      return {Action::kProcess, {}, SleepFor(timings_.retryPoll, now, hostDeadline)};
    }
    case STATE_CONNECTED:
    case STATE_LOGIN_FAILED:
      return {Action::kProcess, {}, {}};  // the next step needs no socket event
    case STATE_CONNECTING:
      return {Action::kWaitSocket, WaitFor(timings_.connectingWait, now, hostDeadline), {}};
    default: {
      const bool spinning = emptyWakeups_ >= timings_.spinThreshold;
      // With kBurstEndsAfter at 2, one empty result still brings another immediate Process call;
      // the second leads to a Wait.
      if (!spinning && idleCalls_ < kBurstEndsAfter) return {Action::kProcess, {}, {}};
      // At 256 empty wake-ups each Wait is preceded by a 10 ms sleep; the first event resets the
      // count and lifts it.
      const Duration pause = spinning ? timings_.spinSleep : Duration::zero();
      return {Action::kWaitSocket, WaitFor(timings_.socketWaitLimit, now, hostDeadline), pause};
    }
  }
}

}  // namespace netsession::cli
