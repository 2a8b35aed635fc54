/*
 * Lays the device's outgoing messages out byte by byte, at the offsets that wire/format.h names. A
 * builder first lengthens the caller's buffer, then writes header, fields and payload through the
 * pointer it got back, so messages queue in the order of the calls and earlier bytes stay
 * untouched. Control messages all pass through AppendControl, while video and audio write their
 * own headers and take their payload from the pattern functions in payloads.h. Sizes are not
 * checked here: ValidateOptions compares them with the largest message allowed.
 */
#include "messages.h"

#include <algorithm>

#include "payloads.h"
#include "wire/format.h"

namespace devsim {

namespace format = netsession::format;
namespace wire = netsession::wire;

namespace {

// Differs from the kinds used elsewhere here, so that a host has to skip the message by its
// lengths alone.
constexpr uint32_t kUnknownMagic = wire::FourCC("XUNK");
constexpr uint32_t kUnknownPayloadSize = 12;

// Grows `out` by `size` zero bytes and returns where they start.
uint8_t* Grow(Bytes& out, size_t size) {
  // The old size is kept as an offset because resize may move the storage. For the same reason the
  // returned pointer holds only until `out` grows again, so a builder grows once and then writes.
  const size_t at = out.size();
  out.resize(at + size);
  return out.data() + at;
}

void PutStatus(uint8_t* at, const StatusBytes& status) {
  std::copy(status.begin(), status.end(), at);
}

// The video header has one byte for param7 and two for param3, where the login block has four for
// each. A param7 of 300 therefore goes out as 44 here and as 300 in DeviceInfoBlock.
void PutVideoParams(uint8_t* header, const Profile& profile) {
  wire::Put32(header + format::kVideoOffFormat, profile.videoFormat);
  header[format::kVideoOffParam1] = profile.videoParam1;
  header[format::kVideoOffParam7] = static_cast<uint8_t>(profile.videoParam7);
  header[format::kVideoOffParam2] = profile.videoParam2;
  wire::Put16(header + format::kVideoOffParam3, static_cast<uint16_t>(profile.videoParam3));
  wire::Put16(header + format::kVideoOffParam4, profile.videoParam4);
  wire::Put16(header + format::kVideoOffParam5, profile.videoParam5);
  header[format::kVideoOffParam6] = profile.videoParam6;
}

}  // namespace

std::array<uint8_t, 106> DeviceInfoBlock(const Profile& profile, const StatusBytes& status) {
  // The return type spells out 106, so this stops the build if the format's size ever moves away
  // from it.
  static_assert(format::kDeviceInfoSize == 106);
  // Zeroed first, so any byte that no field below covers goes out as zero.
  std::array<uint8_t, 106> block{};
  uint8_t* b = block.data();
  wire::Put32(b + format::kInfoOffDeviceKind, profile.deviceKind);
  b[format::kInfoOffGrantedServices] = profile.grantedServices;
  wire::Put32(b + format::kInfoOffVideoFormat, profile.videoFormat);
  b[format::kInfoOffVideoParam1] = profile.videoParam1;
  wire::Put32(b + format::kInfoOffVideoParam7, profile.videoParam7);
  b[format::kInfoOffVideoParam2] = profile.videoParam2;
  wire::Put32(b + format::kInfoOffVideoParam3, profile.videoParam3);
  wire::Put16(b + format::kInfoOffVideoParam4, profile.videoParam4);
  wire::Put16(b + format::kInfoOffVideoParam5, profile.videoParam5);
  PutStatus(b + format::kInfoOffStatusBytes, status);
  b[format::kInfoOffVideoParam6] = profile.videoParam6;
  wire::Put32(b + format::kInfoOffAudioFormat, profile.audioFormat);
  b[format::kInfoOffAudioParam1] = profile.audioParam1;
  b[format::kInfoOffAudioParam2] = profile.audioParam2;
  wire::Put32(b + format::kInfoOffAudioParam3, profile.audioParam3);
  return block;
}

// `payload` must not point into `out`, since growing `out` may free the bytes it points to. It may
// be null when `size` is 0, as the copy is then skipped; AppendAck relies on that.
void AppendControl(Bytes& out, uint32_t command, const uint8_t* payload, size_t size) {
  uint8_t* at = Grow(out, format::kCtrlHeaderLength + size);
  format::PutCtrlHeader(at, command, static_cast<uint32_t>(size));
  if (size != 0) std::copy_n(payload, size, at + format::kOffCtrlPayload);
}

Bytes ControlMessage(uint32_t command, const Bytes& payload) {
  Bytes message;
  AppendControl(message, command, payload.data(), payload.size());
  return message;
}

void AppendLoginOk(Bytes& out, const Profile& profile, const StatusBytes& status) {
  const auto block = DeviceInfoBlock(profile, status);
  AppendControl(out, format::kCmdLoginOk, block.data(), block.size());
}

void AppendLoginFailed(Bytes& out, uint32_t reason) {
  uint8_t payload[format::kReasonSize];
  wire::Put32(payload, reason);
  AppendControl(out, format::kCmdLoginFailed, payload, sizeof payload);
}

void AppendAck(Bytes& out) {
  AppendControl(out, format::kCmdAck, nullptr, 0);
}

void AppendEvent(Bytes& out, const StatusBytes& status) {
  AppendControl(out, format::kCmdEvent, status.data(), status.size());
}

void AppendServiceType(Bytes& out, uint8_t services) {
  // The address of the parameter is good enough, because AppendControl copies the byte before it
  // returns.
  AppendControl(out, format::kCmdServiceType, &services, 1);
}

// The sum starts as size_t, so that where size_t has 64 bits two large 32-bit sizes cannot wrap
// round and slip under the limit in ValidateOptions. AppendVideo reserves its space with the same
// function, so the check and the message agree.
size_t VideoMessageSize(uint32_t payloadSize, uint32_t extraHeaderSize) {
  return size_t{format::kVideoMinHeaderLength} + extraHeaderSize + payloadSize;
}

void AppendVideo(Bytes& out, const Profile& profile, const VideoFrame& frame) {
  // The extra bytes count as header, so a host finds the payload only if it goes by the announced
  // header length and not by the fixed minimum.
  const uint32_t headerLength = format::kVideoMinHeaderLength + frame.extraHeaderSize;
  uint8_t* at = Grow(out, VideoMessageSize(frame.payloadSize, frame.extraHeaderSize));
  format::PutCommonHeader(at, format::kMagicVide, headerLength, frame.payloadSize);
  PutVideoParams(at, profile);
  wire::Put32(at + format::kVideoOffValueA, frame.frameNumber);
  wire::Put32(at + format::kVideoOffGroupId, frame.groupId);
  wire::Put32(at + format::kVideoOffValueC, frame.millis);
  at[format::kVideoOffFrameByte] = frame.firstOfGroup ? 1 : 0;
  PutStatus(at + format::kVideoOffStatus, frame.status);
  for (uint32_t i = 0; i < frame.extraHeaderSize; ++i) {
    // Recognisable filler: E0, E1, E2 and so on, wrapping to 00 at the 33rd byte.
    at[format::kVideoOffExtra + i] = static_cast<uint8_t>(0xE0 + i);
  }
  FillVideoPayload(frame.frameNumber, at + headerLength, frame.payloadSize);
}

void AppendAudio(Bytes& out, const Profile& profile, uint32_t blockNumber, uint32_t payloadSize) {
  uint8_t* at = Grow(out, format::kAudioHeaderLength + payloadSize);
  format::PutCommonHeader(at, format::kMagicAudi, format::kAudioHeaderLength, payloadSize);
  wire::Put32(at + format::kAudioOffFormat, profile.audioFormat);
  wire::Put32(at + format::kAudioOffSequence, blockNumber);
  at[format::kAudioOffParam1] = profile.audioParam1;
  at[format::kAudioOffParam2] = profile.audioParam2;
  // Cut to the header's two bytes; the login block carries the same parameter in four.
  wire::Put16(at + format::kAudioOffParam3, static_cast<uint16_t>(profile.audioParam3));
  FillAudioPayload(blockNumber, at + format::kAudioHeaderLength, payloadSize);
}

void AppendUnknownKind(Bytes& out) {
  uint8_t* at = Grow(out, format::kCommonHeaderLength + kUnknownPayloadSize);
  format::PutCommonHeader(at, kUnknownMagic, format::kCommonHeaderLength, kUnknownPayloadSize);
  for (uint32_t i = 0; i < kUnknownPayloadSize; ++i) {
    at[format::kCommonHeaderLength + i] = static_cast<uint8_t>(i);
  }
}

void AppendOversizedAnnouncement(Bytes& out) {
  uint8_t* at = Grow(out, format::kCtrlHeaderLength);
  // The header's own length is taken off so that header and payload together exceed the limit by
  // exactly one. No payload is appended, so a host would take whatever is queued next as part of
  // this message.
  format::PutCtrlHeader(at, format::kCmdEvent,
                        format::kMaxMessageLength + 1 - format::kCtrlHeaderLength);
}

}  // namespace devsim
