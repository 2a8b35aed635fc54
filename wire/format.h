// The device protocol's wire format: every kind, command, reason, length, limit and offset.
// Nothing else in the project describes the wire.
#pragma once

#include <cstdint>

#include "netsession.h"
#include "wire/little_endian.h"

namespace netsession::format {

using wire::FourCC;

// Message kinds (the common header's magic).
inline constexpr uint32_t kMagicCtrl = FourCC("CTRL");
inline constexpr uint32_t kMagicVide = FourCC("VIDE");
inline constexpr uint32_t kMagicAudi = FourCC("AUDI");

// Control commands.
inline constexpr uint32_t kCmdLogin = FourCC("LOGI");
inline constexpr uint32_t kCmdLoginOk = FourCC("LSUC");
inline constexpr uint32_t kCmdLoginFailed = FourCC("LFAI");
inline constexpr uint32_t kCmdLogout = FourCC("LOGO");
inline constexpr uint32_t kCmdAck = FourCC("ACK_");
inline constexpr uint32_t kCmdServiceType = FourCC("STYP");
inline constexpr uint32_t kCmdEvent = FourCC("EVNT");
inline constexpr uint32_t kCmdEventBegin = FourCC("EVBE");
inline constexpr uint32_t kCmdEventEnd = FourCC("EVEN");

// Login-failure reasons.
inline constexpr uint32_t kReasonAuth = FourCC("AUTH");
inline constexpr uint32_t kReasonOverMax = FourCC("OVMX");

// Device kind with four-byte status and extra video header bytes.
inline constexpr uint32_t kDeviceKindM51Q = FourCC("M51Q");

// Common header.
inline constexpr uint32_t kCommonHeaderLength = NETSESSION_MESSAGE_HEADER_SIZE;
inline constexpr uint32_t kOffMagic = 0;
inline constexpr uint32_t kOffHeaderLength = 4;
inline constexpr uint32_t kOffPayloadLength = 8;
inline constexpr uint32_t kOffTag = 12;
inline constexpr uint8_t kTagValue = 1;

// Control header.
inline constexpr uint32_t kCtrlHeaderLength = 20;
inline constexpr uint32_t kOffCommand = 16;
inline constexpr uint32_t kOffCtrlPayload = 20;

// Login request payload (offsets within the payload).
inline constexpr uint32_t kLoginOffServices = 0;
inline constexpr uint32_t kLoginOffStreamMode = 1;
inline constexpr uint32_t kLoginOffUserName = 2;
inline constexpr uint32_t kLoginUserNameSize = NETSESSION_USER_NAME_MAX + 1;
inline constexpr uint32_t kLoginOffCredentials = 18;
inline constexpr uint32_t kCredentialsSize = 32;
inline constexpr uint32_t kLoginOffAuxName = 50;
inline constexpr uint32_t kLoginAuxNameSize = NETSESSION_AUX_NAME_MAX + 1;
inline constexpr uint32_t kLoginPayloadWithAux = 82;
inline constexpr uint32_t kLoginPayloadWithoutAux = 50;
inline constexpr uint8_t kStreamModeMin = 1;
inline constexpr uint8_t kStreamModeMax = 4;
inline constexpr uint8_t kStreamModeDefault = 1;

// Credential block (the login payload's 32 bytes at kLoginOffCredentials), as laid out before
// the scramble's last step reverses it: a 16-bit random number in the clear, whose low byte is
// the key, then the extra bytes and the zero-terminated password, both XORed with the key.
inline constexpr uint32_t kCredentialOffRandom = 0;
inline constexpr uint32_t kCredentialOffKeyed = 2;  // the first byte the key scrambles
inline constexpr uint32_t kCredentialOffExtra = 2;
inline constexpr uint32_t kCredentialExtraSize = 14;
inline constexpr uint32_t kCredentialOffPassword = 16;
inline constexpr uint32_t kCredentialPasswordSize = NETSESSION_PASSWORD_MAX + 1;
static_assert(kCredentialOffPassword + kCredentialPasswordSize == kCredentialsSize);
static_assert(kCredentialOffExtra + kCredentialExtraSize == kCredentialOffPassword);

// Service bits (login request byte 0, STYP payload byte 0).
inline constexpr int kServiceCount = NETSESSION_SERVICE_COUNT;
inline constexpr int kServiceTalk = NETSESSION_SERVICE_TALK_INDEX;
inline constexpr uint8_t kServiceTalkBit = NETSESSION_SERVICE_TALK;

// Login-failure payload.
inline constexpr uint32_t kReasonSize = 4;

// Device-information block (the LSUC payload).
inline constexpr uint32_t kDeviceInfoSize = NETSESSION_DEVICE_INFO_SIZE;
inline constexpr uint32_t kInfoOffDeviceKind = NETSESSION_INFO_DEVICE_KIND;
inline constexpr uint32_t kInfoOffGrantedServices = NETSESSION_INFO_GRANTED_SERVICES;
inline constexpr uint32_t kInfoOffVideoFormat = 72;
inline constexpr uint32_t kInfoOffVideoParam1 = 76;
inline constexpr uint32_t kInfoOffVideoParam7 = 77;
inline constexpr uint32_t kInfoOffVideoParam2 = 81;
inline constexpr uint32_t kInfoOffVideoParam3 = 82;
inline constexpr uint32_t kInfoOffVideoParam4 = 86;
inline constexpr uint32_t kInfoOffVideoParam5 = 88;
inline constexpr uint32_t kInfoOffStatusBytes = NETSESSION_INFO_STATUS_BYTES;
inline constexpr uint32_t kInfoOffVideoParam6 = 95;
inline constexpr uint32_t kInfoOffAudioFormat = 96;
inline constexpr uint32_t kInfoOffAudioParam1 = 100;
inline constexpr uint32_t kInfoOffAudioParam2 = 101;
inline constexpr uint32_t kInfoOffAudioParam3 = 102;
inline constexpr uint32_t kStatusByteCount = NETSESSION_STATUS_BYTE_COUNT;

// Video header.
inline constexpr uint32_t kVideoMinHeaderLength = 48;
inline constexpr uint32_t kVideoOffFormat = 16;
inline constexpr uint32_t kVideoOffValueA = 20;
inline constexpr uint32_t kVideoOffGroupId = 24;
inline constexpr uint32_t kVideoOffValueC = 28;
inline constexpr uint32_t kVideoOffParam1 = 32;
inline constexpr uint32_t kVideoOffFrameByte = 33;
inline constexpr uint32_t kVideoOffParam7 = 34;
inline constexpr uint32_t kVideoOffParam2 = 35;
inline constexpr uint32_t kVideoOffParam3 = 36;
inline constexpr uint32_t kVideoOffParam4 = 38;
inline constexpr uint32_t kVideoOffParam5 = 40;
inline constexpr uint32_t kVideoOffParam6 = 43;
inline constexpr uint32_t kVideoOffStatus = 44;
inline constexpr uint32_t kVideoOffExtra = 48;

// Audio header.
inline constexpr uint32_t kAudioHeaderLength = 36;
inline constexpr uint32_t kAudioOffFormat = 16;
inline constexpr uint32_t kAudioOffSequence = 20;
inline constexpr uint32_t kAudioOffReserved = 24;
inline constexpr uint32_t kAudioReservedSize = 8;
inline constexpr uint32_t kAudioOffParam1 = 32;
inline constexpr uint32_t kAudioOffParam2 = 33;
inline constexpr uint32_t kAudioOffParam3 = 34;
// Sequence numbers run 0..0xFFFFFFFD and start again at 0.
inline constexpr uint32_t kAudioSequenceWrap = 0xFFFFFFFE;

// Limits.
inline constexpr uint32_t kPacketCapacity = NETSESSION_PACKET_CAPACITY;
inline constexpr uint32_t kMaxCtrlPayload = kPacketCapacity - kCtrlHeaderLength;    // 5,100
inline constexpr uint32_t kMaxAudioPayload = kPacketCapacity - kAudioHeaderLength;  // 5,084
static_assert(kMaxCtrlPayload == NETSESSION_MAX_CTRL_PAYLOAD);
static_assert(kMaxAudioPayload == NETSESSION_MAX_AUDIO_PAYLOAD);
inline constexpr uint32_t kMaxMessageLength = NETSESSION_RX_CAPACITY;

// Writes the 16-byte common header: magic, lengths, tag 1 and three zero bytes.
inline void PutCommonHeader(uint8_t* packet, uint32_t magic, uint32_t headerLength,
                            uint32_t payloadLength) {
  wire::Put32(packet + kOffMagic, magic);
  wire::Put32(packet + kOffHeaderLength, headerLength);
  wire::Put32(packet + kOffPayloadLength, payloadLength);
  packet[kOffTag] = kTagValue;
  packet[kOffTag + 1] = 0;
  packet[kOffTag + 2] = 0;
  packet[kOffTag + 3] = 0;
}

// Writes a whole control header (common header plus command).
inline void PutCtrlHeader(uint8_t* packet, uint32_t command, uint32_t payloadLength) {
  PutCommonHeader(packet, kMagicCtrl, kCtrlHeaderLength, payloadLength);
  wire::Put32(packet + kOffCommand, command);
}

}  // namespace netsession::format
