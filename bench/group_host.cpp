/*
 * Runs all sessions from one group call per turn. The session's index travels as the group's user
 * pointer, so OnEvent can credit the ledger without a lookup.
 */
#include "group_host.h"

#include "session_events.h"

namespace bench {

bool GroupHost::Open(const std::vector<uint16_t>& ports, FrameLedger& ledger) {
  ledger_ = &ledger;
  group_ = NETSESSION_GroupCreate();
  if (group_ == nullptr) return Fail("NETSESSION_GroupCreate failed");
  for (size_t i = 0; i < ports.size(); ++i) {
    NetSession* session = NewBenchSession(ports[i]);
    if (session == nullptr) return Fail("NETSESSION_Init failed");
    // Stored before GroupAdd, so that CloseAll releases the session even when adding it fails.
    sessions_.push_back(session);
    if (NETSESSION_GroupAdd(group_, session, reinterpret_cast<void*>(i)) != 0) {
      return Fail("NETSESSION_GroupAdd failed");
    }
  }
  return true;
}

void GroupHost::OnEvent(void* context, NetSession* session, void* user, uint32_t event) {
  auto* self = static_cast<GroupHost*>(context);
  const auto index = reinterpret_cast<size_t>(user);
  // The callback returns nothing, so damage is remembered here and reported by Turn once GroupRun
  // is back.
  if (!RecordEvent(*self->ledger_, index, session, event)) self->damaged_ = true;
}

bool GroupHost::Turn(int timeoutMs) {
  if (NETSESSION_GroupRun(group_, timeoutMs, OnEvent, this) < 0) {
    return Fail("NETSESSION_GroupRun failed");
  }
  return !damaged_ || Fail(ledger_->error());
}

void GroupHost::CloseAll() {
  // The group goes first, while the sessions added to it still exist.
  NETSESSION_GroupDestroy(group_);
  group_ = nullptr;
  for (NetSession* session : sessions_) session->Release(session);
  sessions_.clear();
}

}  // namespace bench
