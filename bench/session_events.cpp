/*
 * Turns what a session's Process call reported into an entry in the frame ledger, and creates the
 * sessions that report to it.
 */
#include "session_events.h"

#include "blast_rig.h"
#include "clocks.h"
#include "many_host.h"

namespace bench {

bool RecordEvent(FrameLedger& ledger, size_t index, const NetSession* session, uint32_t event) {
  // Only a video frame can yield false, which ends the caller's burst and fails its turn. A lost
  // link is recorded and returns true, so the round goes on.
  switch (event & EVENT_MASK) {
    case EVENT_VIDEO:
      return ledger.Frame(index, session->data, static_cast<size_t>(session->dataLength),
                          WallSeconds());
    case EVENT_ACK:
      ledger.KeepAliveAnswered();
      return true;
    case EVENT_LOGIN_OK:
    case EVENT_LOGIN_OK_NO_TALK:
      ledger.LoggedIn(index);
      return true;
    case EVENT_LOGIN_BUSY:
    case EVENT_LOGIN_DENIED:
    case EVENT_CONNECT_FAILED:
    case EVENT_TIMEOUT:
    case EVENT_DISCONNECTED:
      ledger.Lost(index);
      return true;
    default:
      return true;
  }
}

NetSession* NewBenchSession(uint16_t port) {
  return NETSESSION_Init(kManyHost, port, nullptr, kBenchUser, kBenchPassword, 0);
}

}  // namespace bench
