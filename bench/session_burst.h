// The per-session host loop that the documentation recommended before the session group: a
// zero-time-out Wait on each session, a burst of Process calls on the ready ones, and a short
// sleep after a round over all sessions that found nothing.
#pragma once

#include <time.h>

#include "client.h"
#include "netsession.h"

namespace bench {

// A round over many sessions that found nothing sleeps this long before the next one: no
// one Wait can cover them all.
inline constexpr long kIdleRoundNanoseconds = 200000;

// Process until two calls in a row report nothing: the first may only have finished a
// header, the second finds the socket empty. Bounded by kCallsPerConnectionRound. Each event
// goes to `handle`, which returns false to end the burst; so does Burst then.
template <typename Handle>
bool Burst(NetSession* session, bool& gotEvent, Handle&& handle) {
  int idleCalls = 0;
  for (int calls = 0; calls < kCallsPerConnectionRound && idleCalls < 2; ++calls) {
    const uint32_t event = session->Process(session);
    if (event == EVENT_NONE) {
      ++idleCalls;
      continue;
    }
    idleCalls = 0;
    gotEvent = true;
    if (!handle(event)) return false;
  }
  return true;
}

inline void PauseAfterIdleRound() {
  const timespec pause{0, kIdleRoundNanoseconds};
  nanosleep(&pause, nullptr);
}

}  // namespace bench
