// One record of a recording: a wire message and the time it was received. Pure functions over
// bytes; the reader and the writer add the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recording/recording_format.h"

namespace netsession::recording {

struct Record {
  int64_t receivedMicros = 0;        // microseconds since the epoch, UTC
  std::span<const uint8_t> message;  // the whole wire message, header first
};

// Appends the record's bytes to `out`. The message must be at most kMaxMessageLength bytes.
void EncodeRecord(const Record& record, std::vector<uint8_t>& out);

// A record's whole size on disk.
constexpr size_t RecordSize(size_t messageLength) {
  return layout::kRecordOverhead + messageLength;
}

// Encoding in two steps, for a host that copies messages on one thread and checksums them on
// another: PlaceRecord writes the time, the length and the message at `record` (RecordSize
// bytes); SealRecord then writes the checksum, after which the record is whole.
void PlaceRecord(uint8_t* record, const Record& content);
void SealRecord(uint8_t* record, uint32_t messageLength);

struct RecordHead {
  int64_t receivedMicros = 0;
  uint32_t messageLength = 0;
};

// The time and length at the start of a record (kRecordHeadSize bytes).
RecordHead DecodeRecordHead(const uint8_t* head);

// Empty when a record of this length can exist, else why not.
std::string CheckMessageLength(uint32_t messageLength);

// Empty when the whole record at `record` (head, message, trailer) is sound: its checksum
// matches and the message's own header gives its length; else what is wrong.
std::string CheckWholeRecord(const uint8_t* record, uint32_t messageLength);

}  // namespace netsession::recording
