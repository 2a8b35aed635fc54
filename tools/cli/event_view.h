// What the host reads from the session record after one Process call, copied out so that
// formatting and statistics never touch the record itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "netsession.h"

namespace netsession::cli {

struct EventView {
  uint32_t code = EVENT_NONE;
  int32_t state = STATE_CONNECT;
  // Valid until the next Process call, like the session's own data pointer.
  std::span<const uint8_t> data;
  int32_t lastGroupFrames = 0;
  uint32_t videoValueA = 0;
  uint32_t videoGroupId = 0;
  uint32_t videoValueC = 0;
  uint8_t videoFrameByte = 0;
  std::array<int32_t, 6> serviceFlags{};
  uint32_t deviceKind = 0;
  uint8_t grantedServices = 0;
  // Why the connection or attempt ended; set for failures and refused logins only.
  NetSessionDiagnostics diagnostics{};
};

// The view of the event `code` that Process just returned. data is empty for events that
// carry none, even though the session keeps the previous event's pointer.
EventView ViewEvent(const NetSession& session, uint32_t code);

// Whether the event fills the session's diagnostics block: connection failures and refused
// logins.
bool EventCarriesDiagnostics(uint32_t code);

// Mask of the serviceFlags entries that are 1.
uint32_t ServiceMask(const std::array<int32_t, 6>& flags);

}  // namespace netsession::cli
