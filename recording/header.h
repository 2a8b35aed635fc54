// The file header of a recording: who was recorded, when, and what the device said at login.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recording/recording_format.h"

namespace netsession::recording {

struct Header {
  uint16_t version = layout::kFormatVersion;
  int64_t createdMicros = 0;  // microseconds since the epoch, UTC
  std::string deviceName;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::array<uint8_t, layout::kDeviceInfoSize> deviceInfo{};
};

// The header's bytes; empty (with `error`) when a text is longer than the format allows.
std::vector<uint8_t> EncodeHeader(const Header& header, std::string* error);

enum class HeaderStatus {
  kWhole,        // `header` and `length` are set
  kShort,        // the bytes end inside the header; more may come
  kRawMessages,  // no magic, but a wire message: a file of an older `--record`
  kNotRecording,
  kFutureVersion,
  kCorrupt,
};

struct HeaderResult {
  HeaderStatus status = HeaderStatus::kShort;
  Header header;
  uint32_t length = 0;  // bytes of the header; records start there
  std::string error;    // why, for every status but kWhole
};

// Reads a header from the start of `bytes`. kShort asks for at least `length` bytes.
HeaderResult DecodeHeader(std::span<const uint8_t> bytes);

}  // namespace netsession::recording
