#include "event_view.h"

#include "event_names.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession::cli {

bool EventCarriesData(uint32_t code) {
  switch (code & EVENT_MASK) {
    case EVENT_VIDEO:
    case EVENT_AUDIO:
    case EVENT_ACK:
    case EVENT_EVNT:
    case EVENT_CTRL:
      return true;
    default:
      return false;
  }
}

bool EventCarriesDiagnostics(uint32_t code) {
  return NETSESSION_IsConnectionFailure(code) || NETSESSION_IsLoginRefused(code);
}

EventView ViewEvent(const NetSession& session, uint32_t code) {
  EventView view;
  view.code = code;
  view.state = session.state;
  if (EventCarriesData(code) && session.data != nullptr && session.dataLength > 0) {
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
  view.deviceKind = wire::Get32(session.deviceInfo + format::kInfoOffDeviceKind);
  view.grantedServices = session.deviceInfo[format::kInfoOffGrantedServices];
  if (EventCarriesDiagnostics(code)) view.diagnostics = session.diagnostics;
  return view;
}

uint32_t ServiceMask(const std::array<int32_t, 6>& flags) {
  uint32_t mask = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] != 0) mask |= 1u << i;
  }
  return mask;
}

}  // namespace netsession::cli
