// What the library's hosts in a many-session run do with an event, whichever loop drove
// the session that reported it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_ledger.h"
#include "netsession.h"

namespace bench {

// Hands the event of session number `index` to the ledger; false on a damaged frame.
bool RecordEvent(FrameLedger& ledger, size_t index, const NetSession* session, uint32_t event);

// A new session for the benchmark's account on 127.0.0.1:port, or null.
NetSession* NewBenchSession(uint16_t port);

}  // namespace bench
