/*
 * Turns a record into bytes and checks bytes read back, keeping no state. Encoding places the head
 * and message first and seals them last, because the checksum covers both. Decoding goes in steps:
 * the head yields a length, which should pass CheckMessageLength before it is used to find the
 * trailer in CheckWholeRecord.
 */
#include "recording/record.h"

#include "recording/crc32.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession::recording {

using namespace layout;

void EncodeRecord(const Record& record, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + RecordSize(record.message.size()));
  PlaceRecord(out.data() + at, record);
  SealRecord(out.data() + at, static_cast<uint32_t>(record.message.size()));
}

void PlaceRecord(uint8_t* record, const Record& content) {
  const auto length = static_cast<uint32_t>(content.message.size());
  wire::Put64(record + kRecOffMicros, static_cast<uint64_t>(content.receivedMicros));
  wire::Put32(record + kRecOffLength, length);
  std::copy(content.message.begin(), content.message.end(), record + kRecOffMessage);
}

void SealRecord(uint8_t* record, uint32_t messageLength) {
  // The trailer directly follows the message. With a 16-byte message the checksum covers bytes 0
  // to 27 and sits at 28, making a record of 32 bytes.
  wire::Put32(record + kRecOffMessage + messageLength,
              Crc32(0, record, kRecOffMessage + messageLength));
}

RecordHead DecodeRecordHead(const uint8_t* head) {
  return {static_cast<int64_t>(wire::Get64(head + kRecOffMicros)),
          wire::Get32(head + kRecOffLength)};
}

std::string CheckMessageLength(uint32_t messageLength) {
  if (messageLength < kMinMessageLength || messageLength > kMaxMessageLength) {
    return "impossible message length " + std::to_string(messageLength);
  }
  return {};
}

std::string CheckWholeRecord(const uint8_t* record, uint32_t messageLength) {
  const uint8_t* message = record + kRecOffMessage;
  const uint32_t stored = wire::Get32(message + messageLength);
  if (Crc32(0, record, kRecOffMessage + messageLength) != stored) return "checksum mismatch";
  // Added in 64 bits, so two large 32-bit lengths cannot wrap round to a sum that happens to
  // match. Reading both fields relies on the message being at least a header long.
  const uint64_t announced = uint64_t{wire::Get32(message + format::kOffHeaderLength)} +
                             wire::Get32(message + format::kOffPayloadLength);
  if (announced != messageLength) {
    return "the message announces " + std::to_string(announced) + " bytes but the record holds " +
           std::to_string(messageLength);
  }
  return {};
}

}  // namespace netsession::recording
