// The recording file format: every magic, version, offset, size and limit. Nothing else in the
// project describes a recording; docs/recording-format.md explains the layout.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession::recording::layout {

// File header. The magic's last three bytes catch files mangled by text-mode transfers.
inline constexpr uint8_t kMagic[8] = {'N', 'S', 'R', 'E', 'C', 0x1A, '\r', '\n'};
inline constexpr uint32_t kMagicSize = sizeof kMagic;
inline constexpr uint16_t kFormatVersion = 1;

inline constexpr uint32_t kOffMagic = 0;
inline constexpr uint32_t kOffVersion = 8;
inline constexpr uint32_t kOffPort = 10;
// The whole header's length, texts included: records start there.
inline constexpr uint32_t kOffHeaderLength = 12;
inline constexpr uint32_t kOffCreatedMicros = 16;  // microseconds since the epoch, UTC
inline constexpr uint32_t kOffDeviceInfo = 24;     // the login reply's device block
inline constexpr uint32_t kDeviceInfoSize = NETSESSION_DEVICE_INFO_SIZE;
// Three texts follow the device block, each a 16-bit length and that many bytes: the device
// name, the device's address (host name or dotted address) and the user.
inline constexpr uint32_t kOffTexts = kOffDeviceInfo + kDeviceInfoSize;  // 130
inline constexpr uint32_t kTextLengthSize = 2;
inline constexpr uint32_t kTextCount = 3;
inline constexpr uint32_t kMaxTextLength = 255;
inline constexpr uint32_t kMinHeaderLength = kOffTexts + kTextCount * kTextLengthSize;
inline constexpr uint32_t kMaxHeaderLength = kMinHeaderLength + kTextCount * kMaxTextLength;

// Record: receive time, message length, the whole wire message, then a CRC-32 of everything
// before it in the record. The record is whole once its checksum is on disk.
inline constexpr uint32_t kRecOffMicros = 0;
inline constexpr uint32_t kRecOffLength = 8;
inline constexpr uint32_t kRecOffMessage = 12;
inline constexpr uint32_t kRecordHeadSize = kRecOffMessage;
inline constexpr uint32_t kRecordTrailerSize = 4;
inline constexpr uint32_t kRecordOverhead = kRecordHeadSize + kRecordTrailerSize;
inline constexpr uint32_t kMinMessageLength = NETSESSION_MESSAGE_HEADER_SIZE;
inline constexpr uint32_t kMaxMessageLength = NETSESSION_RX_CAPACITY;

}  // namespace netsession::recording::layout
