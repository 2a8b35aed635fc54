/*
 * Turns one received message, held in the session's rxBuffer with its size in messageLength, into
 * a mask of event and change flags. DecodeMessage chooses the control, video or audio path by
 * kind; the latter two compare header fields with the copies in deviceInfo and store what differs,
 * so a change is reported once. Payloads are handed out as pointers into rxBuffer, not copies, and
 * hold only until that buffer is reused. A message too short for its path gives EVENT_NONE and
 * leaves the session as it was.
 */
#include "protocol/decode.h"

#include <iterator>
#include <utility>

#include "internal_interface/shared_fields.h"
#include "protocol/framing.h"
#include "wire/format.h"

namespace netsession {
namespace {

using namespace format;

constexpr uint8_t kStatusBit3 = 0x08;
constexpr uint8_t kStatusBit4 = 0x10;
constexpr uint8_t kStatusBit5 = 0x20;
constexpr uint8_t kStatusBit6 = 0x40;
constexpr uint8_t kStatusLowBits = 0x0F;

// One stream parameter: where it stands in the message header and in deviceInfo, and the
// flag that reports a change. Header values are zero-extended to the stored width.
struct TrackedField {
  uint32_t headerOffset;
  uint8_t headerWidth;
  uint32_t infoOffset;
  uint8_t infoWidth;
  uint32_t flag;
};

// A stored width must not be smaller than its header width: 0x1234 kept in one byte would read
// back as 0x34 and be reported as changed on every message.
constexpr TrackedField kVideoFields[] = {
    {kVideoOffFormat, 4, kInfoOffVideoFormat, 4, VIDEO_FORMAT_CHANGED},
    {kVideoOffParam1, 1, kInfoOffVideoParam1, 1, VIDEO_PARAM1_CHANGED},
    {kVideoOffParam2, 1, kInfoOffVideoParam2, 1, VIDEO_PARAM2_CHANGED},
    {kVideoOffParam3, 2, kInfoOffVideoParam3, 4, VIDEO_PARAM3_CHANGED},
    {kVideoOffParam4, 2, kInfoOffVideoParam4, 2, VIDEO_PARAM4_CHANGED},
    {kVideoOffParam5, 2, kInfoOffVideoParam5, 2, VIDEO_PARAM5_CHANGED},
    {kVideoOffParam6, 1, kInfoOffVideoParam6, 1, VIDEO_PARAM6_CHANGED},
    {kVideoOffParam7, 1, kInfoOffVideoParam7, 4, VIDEO_PARAM7_CHANGED},
};

constexpr TrackedField kAudioFields[] = {
    {kAudioOffFormat, 4, kInfoOffAudioFormat, 4, AUDIO_FORMAT_CHANGED},
    {kAudioOffParam1, 1, kInfoOffAudioParam1, 1, AUDIO_PARAM1_CHANGED},
    {kAudioOffParam2, 1, kInfoOffAudioParam2, 1, AUDIO_PARAM2_CHANGED},
    {kAudioOffParam3, 2, kInfoOffAudioParam3, 4, AUDIO_PARAM3_CHANGED},
};

uint32_t GetWidth(const uint8_t* at, uint8_t width) {
  switch (width) {
    case 1:
      return at[0];
    case 2:
      return wire::Get16(at);
    default:
      return wire::Get32(at);
  }
}

void PutWidth(uint8_t* at, uint8_t width, uint32_t value) {
  switch (width) {
    case 1:
      at[0] = static_cast<uint8_t>(value);
      break;
    case 2:
      wire::Put16(at, static_cast<uint16_t>(value));
      break;
    default:
      wire::Put32(at, value);
  }
}

// One field with its offsets and widths as constants: a load, a compare and a store that is
// rarely taken, with no table to read and no width to branch on in the message path.
template <const auto& kFields, size_t I>
uint32_t TrackField(NetSession* session, const uint8_t* header) {
  constexpr TrackedField field = kFields[I];
  const uint32_t seen = GetWidth(header + field.headerOffset, field.headerWidth);
  uint8_t* stored = session->deviceInfo + field.infoOffset;
  // Both sides are widened to 32 bits, so a two-byte header value compares correctly with a
  // four-byte stored one.
  if (seen == GetWidth(stored, field.infoWidth)) return 0;
  PutWidth(stored, field.infoWidth, seen);
  return field.flag;
}

template <const auto& kFields, size_t... I>
uint32_t TrackFields(NetSession* session, const uint8_t* header, std::index_sequence<I...>) {
  // The fold uses the bitwise operator, which does not short-circuit: every field is compared and
  // stored even after one has changed.
  return (TrackField<kFields, I>(session, header) | ...);
}

template <const auto& kFields>
uint32_t TrackChanges(NetSession* session, const uint8_t* header) {
  return TrackFields<kFields>(session, header, std::make_index_sequence<std::size(kFields)>{});
}

bool IsM51Q(const NetSession* session) {
  return wire::Get32(session->deviceInfo + kInfoOffDeviceKind) == kDeviceKindM51Q;
}

uint32_t MessageLength(const NetSession* session) {
  return static_cast<uint32_t>(session->messageLength);
}

// The offset must not exceed the message length, or the unsigned subtraction wraps. With a length
// of 100 and an offset of 28, dataLength is 72; equal values give an empty payload.
void HandOver(NetSession* session, uint32_t offset) {
  session->data = session->rxBuffer + offset;
  session->dataLength = static_cast<int32_t>(MessageLength(session) - offset);
}

uint32_t DecodeServiceType(NetSession* session) {
  if (MessageLength(session) <= kOffCtrlPayload) return EVENT_NONE;
  const uint8_t bits = session->rxBuffer[kOffCtrlPayload];
  // Bit i belongs to service i, and clear bits are stored too: a byte of 0x01 stores 1 for service
  // 0 and 0 for all the others.
  for (int i = 0; i < kServiceCount; ++i) StoreServiceFlag(session, i, (bits >> i) & 1);
  return EVENT_STYP;
}

uint32_t DecodeEvent(NetSession* session) {
  if (MessageLength(session) < kOffCtrlPayload + kStatusByteCount) return EVENT_NONE;
  // The payload starts at the command word, so the receiver sees the command as well as the status
  // bytes.
  HandOver(session, kOffCommand);
  return EVENT_EVNT | DecodeStatus(session, session->rxBuffer + kOffCtrlPayload);
}

uint32_t DecodeControl(NetSession* session) {
  // This check must precede the switch, which reads the command from the header. Paths that need
  // bytes beyond the header check the length again.
  if (MessageLength(session) < kCtrlHeaderLength) return EVENT_NONE;
  switch (wire::Get32(session->rxBuffer + kOffCommand)) {
    case kCmdEventBegin:
      return EVENT_EVBE;
    case kCmdEventEnd:
      return EVENT_EVEN;
    case kCmdServiceType:
      return DecodeServiceType(session);
    case kCmdEvent:
      return DecodeEvent(session);
    case kCmdAck:
      HandOver(session, kOffCommand);
      return EVENT_ACK;
    default:
      HandOver(session, kOffCommand);
      return EVENT_CTRL;
  }
}

// A group's total is known only when the next id arrives. After a different id, the sequence 7, 7,
// 7, 8 sets lastGroupFrames to 3 at the 8 and leaves groupFrames at 1.
void CountFrameGroup(NetSession* session, uint32_t groupId) {
  if (groupId != session->groupId) {
    session->lastGroupFrames = session->groupFrames;
    session->groupFrames = 0;
    session->groupId = groupId;
  }
  session->groupFrames++;
}

uint32_t DecodeVideo(NetSession* session) {
  const uint8_t* header = session->rxBuffer;
  const uint32_t headerLength = wire::Get32(header + kOffHeaderLength);
  // The header length comes from the message itself. Both bounds are needed: the lower one covers
  // the fixed fields, and the upper one keeps HandOver's subtraction from wrapping. They come
  // before the first write to the session.
  if (headerLength < kVideoMinHeaderLength || headerLength > MessageLength(session)) {
    return EVENT_NONE;
  }
  const uint32_t groupId = wire::Get32(header + kVideoOffGroupId);
  CountFrameGroup(session, groupId);
  session->videoValueA = wire::Get32(header + kVideoOffValueA);
  session->videoGroupId = groupId;
  session->videoValueC = wire::Get32(header + kVideoOffValueC);
  session->videoFrameByte = header[kVideoOffFrameByte];
  HandOver(session, headerLength);
  const uint32_t changes = TrackChanges<kVideoFields>(session, header);
  // Other device kinds leave extraData untouched, so it may still hold an earlier value.
  if (IsM51Q(session)) session->extraData = session->rxBuffer + kVideoOffExtra;
  return EVENT_VIDEO | changes | DecodeStatus(session, header + kVideoOffStatus);
}

uint32_t DecodeAudio(NetSession* session) {
  if (MessageLength(session) < kAudioHeaderLength) return EVENT_NONE;
  HandOver(session, kAudioHeaderLength);
  return EVENT_AUDIO | TrackChanges<kAudioFields>(session, session->rxBuffer);
}

uint32_t ToggledBit6(uint8_t now, uint8_t before) {
  return ((now ^ before) & kStatusBit6) != 0 ? STATUS_TOGGLED : 0;
}

// Bits 3 and 4 report a level, bit 6 a change. If byte 0 goes from 0x00 to 0x58, it gives
// STATUS_FLAG0, STATUS_FLAG4 and STATUS_TOGGLED; a repeated 0x58 gives only the first two.
uint32_t DecodeM51QStatus(uint8_t* seen, const uint8_t* status) {
  uint32_t flags = 0;
  for (uint32_t i = 0; i < kStatusByteCount; ++i) {
    if ((status[i] & kStatusBit3) != 0) flags |= STATUS_FLAG0 << i;
    flags |= ToggledBit6(status[i], seen[i]);
  }
  if ((status[0] & kStatusBit4) != 0) flags |= STATUS_FLAG4;
  // The bytes are saved only after the comparison, which needs the previous values.
  for (uint32_t i = 0; i < kStatusByteCount; ++i) seen[i] = status[i];
  return flags;
}

// Only byte 0 is read and remembered here, and any of its low four bits raises STATUS_FLAG0. With
// 0x40 seen before, 0x25 gives STATUS_FLAG0, STATUS_FLAG5 and STATUS_TOGGLED.
uint32_t DecodeOtherStatus(uint8_t* seen, const uint8_t* status) {
  uint32_t flags = 0;
  if ((status[0] & kStatusLowBits) != 0) flags |= STATUS_FLAG0;
  if ((status[0] & kStatusBit4) != 0) flags |= STATUS_FLAG4;
  if ((status[0] & kStatusBit5) != 0) flags |= STATUS_FLAG5;
  flags |= ToggledBit6(status[0], seen[0]);
  seen[0] = status[0];
  return flags;
}

}  // namespace

// Pass each status block once: the call overwrites the remembered bytes, so a second pass over the
// same block finds no toggle. The device kind must already be in deviceInfo, as it selects the bit
// layout.
uint32_t DecodeStatus(NetSession* session, const uint8_t* status) {
  uint8_t* seen = session->deviceInfo + kInfoOffStatusBytes;
  return IsM51Q(session) ? DecodeM51QStatus(seen, status) : DecodeOtherStatus(seen, status);
}

uint32_t DecodeMessage(NetSession* session, int32_t kind) {
  switch (kind) {
    case RECV_CTRL:
      return DecodeControl(session);
    case RECV_VIDE:
      return DecodeVideo(session);
    case RECV_AUDI:
      return DecodeAudio(session);
    default:
      return EVENT_NONE;
  }
}

}  // namespace netsession
