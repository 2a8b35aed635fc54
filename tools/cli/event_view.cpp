/*
 * Takes what the host prints and counts from the session record after one Process call. ViewEvent
 * copies plain values, while data stays a span into the session's own buffer. Diagnostics are
 * filled in for failures and refused logins and otherwise keep their defaults.
 */
#include "event_view.h"

#include "event_names.h"

namespace netsession::cli {

bool EventCarriesDiagnostics(uint32_t code) {
  return NETSESSION_IsConnectionFailure(code) || NETSESSION_IsLoginRefused(code);
}

EventView ViewEvent(const NetSession& session, uint32_t code) {
  EventView view;
  view.code = code;
  view.state = session.state;
  // The pointer and length are checked as well as the event, so data is either empty or a real
  // range.
  if (NETSESSION_EventCarriesData(code) && session.data != nullptr && session.dataLength > 0) {
    view.data = {session.data, static_cast<size_t>(session.dataLength)};
  }
  view.lastGroupFrames = session.lastGroupFrames;
  view.videoValueA = session.videoValueA;
  view.videoGroupId = session.videoGroupId;
  view.videoValueC = session.videoValueC;
  view.videoFrameByte = session.videoFrameByte;
  for (size_t i = 0; i < view.serviceFlags.size(); ++i) {
    view.serviceFlags[i] = session.serviceFlags[i];
  }
  view.deviceKind = NETSESSION_ReadU32LE(session.deviceInfo + NETSESSION_INFO_DEVICE_KIND);
  view.grantedServices = session.deviceInfo[NETSESSION_INFO_GRANTED_SERVICES];
  if (EventCarriesDiagnostics(code)) view.diagnostics = session.diagnostics;
  return view;
}

uint32_t ServiceMask(const std::array<int32_t, 6>& flags) {
  uint32_t mask = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    // Entry i sets bit i: {1, 0, 1, 0, 0, 0} gives 0x05.
    if (flags[i] != 0) mask |= 1u << i;
  }
  return mask;
}

}  // namespace netsession::cli
