#include "recording/summary.h"

#include "protocol/format.h"
#include "protocol/wire.h"

namespace netsession::recording {

std::optional<uint32_t> VideoGroupId(std::span<const uint8_t> message) {
  if (message.size() < format::kVideoMinHeaderLength) return std::nullopt;
  if (wire::Get32(message.data() + format::kOffMagic) != format::kMagicVide) return std::nullopt;
  if (wire::Get32(message.data() + format::kOffHeaderLength) < format::kVideoMinHeaderLength) {
    return std::nullopt;
  }
  return wire::Get32(message.data() + format::kVideoOffGroupId);
}

void Summary::Add(const Record& record) {
  if (records == 0) firstMicros = record.receivedMicros;
  lastMicros = record.receivedMicros;
  ++records;
  messageBytes += record.message.size();
  const std::optional<uint32_t> group = VideoGroupId(record.message);
  if (!group) return;
  if (videoFrames == 0) firstGroupId = *group;
  lastGroupId = *group;
  ++videoFrames;
}

}  // namespace netsession::recording
