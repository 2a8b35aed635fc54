/*
 * Builds the report line for one event in two layers. DescribeEvent first adds what every event
 * has, then uses the kind bits of the code to choose one helper, which appends its own fields to
 * the same line. Fields whose data is absent or too short are left out rather than printed empty.
 */
#include "event_format.h"

#include <algorithm>

#include "event_names.h"
#include "failure_reason.h"

namespace netsession::cli {
namespace {

constexpr size_t kCommandSize = 4;  // control data starts with the command

std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    // High half first, two digits a byte and no separator: 0x0A becomes "0a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

void AddVideoFields(const EventView& event, ReportLine& line) {
  line.Add("groupId", static_cast<int64_t>(event.videoGroupId))
      .Add("lastGroupFrames", static_cast<int64_t>(event.lastGroupFrames))
      .Add("valueA", static_cast<int64_t>(event.videoValueA))
      .Add("valueC", static_cast<int64_t>(event.videoValueC))
      .Add("frameByte", static_cast<int64_t>(event.videoFrameByte));
}

// Control data: the command, then its payload.
void AddControlFields(const EventView& event, ReportLine& line) {
  // Without four bytes there is no command to read, so the line keeps just the common fields.
  if (event.data.size() < kCommandSize) return;
  line.Add("command", FourCCText(NETSESSION_ReadU32LE(event.data.data())));
  const auto payload = event.data.subspan(kCommandSize);
  line.Add("payloadLength", static_cast<int64_t>(payload.size()));
  // The size check must come before first(), which is undefined beyond the end of the span. A
  // shorter status payload still appears in the preview below.
  if ((event.code & EVENT_MASK) == EVENT_EVNT && payload.size() >= NETSESSION_STATUS_BYTE_COUNT) {
    line.Add("statusBytes", HexBytes(payload.first(NETSESSION_STATUS_BYTE_COUNT)));
  }
  if (!payload.empty()) {
    // For 24 bytes of data the payload length is 20 and the preview holds the first 16 payload
    // bytes as 32 digits.
    line.Add("payload", HexBytes(payload.first(std::min(payload.size(), kPayloadPreviewBytes))));
  }
}

void AddLoginFields(const EventView& event, ReportLine& line) {
  // The granted services are already a mask, whereas the service flags must pass through
  // ServiceMask before they can be named.
  line.Add("deviceKind", FourCCText(event.deviceKind))
      .Add("granted", ServiceNames(event.grantedServices))
      .Add("services", ServiceNames(ServiceMask(event.serviceFlags)));
}

void AddFailureFields(const EventView& event, ReportLine& line) {
  const NetSessionDiagnostics& diagnostics = event.diagnostics;
  line.Add("failedStep", StepName(diagnostics.failedStep))
      .Add("platformError", static_cast<int64_t>(diagnostics.platformError));
  // Zero means there is no login reason; it would otherwise print as 0x00000000.
  if (diagnostics.loginReason != 0) line.Add("loginReason", FourCCText(diagnostics.loginReason));
  line.Add("reason", FailureReason(diagnostics));
}

}  // namespace

ReportLine DescribeEvent(const EventView& event, double seconds) {
  ReportLine line{seconds, EventName(event.code), {}};
  line.Add("code", HexWord(event.code)).Add("flags", FlagNames(event.code));
  if (NETSESSION_EventCarriesData(event.code)) {
    line.Add("dataLength", static_cast<int64_t>(event.data.size()));
  }
  // Masking removes the flag bits, so an event with change or status flags set still reaches the
  // case for its kind.
  switch (event.code & EVENT_MASK) {
    case EVENT_VIDEO:
      AddVideoFields(event, line);
      break;
    case EVENT_ACK:
    case EVENT_EVNT:
    case EVENT_CTRL:
      AddControlFields(event, line);
      break;
    case EVENT_LOGIN_OK:
    case EVENT_LOGIN_OK_NO_TALK:
      AddLoginFields(event, line);
      break;
    case EVENT_STYP:
      line.Add("services", ServiceNames(ServiceMask(event.serviceFlags)));
      break;
    default:
      // Kinds without a case of their own land here, and those that carry no diagnostics keep the
      // common fields alone.
      if (EventCarriesDiagnostics(event.code)) AddFailureFields(event, line);
      break;
  }
  return line;
}

}  // namespace netsession::cli
