/*
 * Drives many sessions from one thread by visiting each in turn and recording its events in a
 * ledger. Open must come before Turn, and the ledger must outlive the turns because only its
 * address is kept.
 */
#include "session_loop_host.h"

#include "session_burst.h"
#include "session_events.h"

namespace bench {

bool SessionLoopHost::Open(const std::vector<uint16_t>& ports, FrameLedger& ledger) {
  ledger_ = &ledger;
  for (uint16_t port : ports) {
    NetSession* session = NewBenchSession(port);
    if (session == nullptr) return Fail("NETSESSION_Init failed");
    sessions_.push_back(session);
  }
  return true;
}

// One round over every session; the loop has no wait of its own to bound.
bool SessionLoopHost::Turn(int) {
  bool gotEvent = false;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    NetSession* session = sessions_[i];
    if (session->Wait(session, 0, 0) <= 0) continue;
    const bool ok = Burst(session, gotEvent,
                          [&](uint32_t event) { return RecordEvent(*ledger_, i, session, event); });
    if (!ok) return Fail(ledger_->error());
  }
  // All bursts of a round share gotEvent, so one event on one session skips the sleep.
  if (!gotEvent) PauseAfterIdleRound();
  return true;
}

// Clearing the list lets the destructor call this again harmlessly.
void SessionLoopHost::CloseAll() {
  for (NetSession* session : sessions_) session->Release(session);
  sessions_.clear();
}

}  // namespace bench
