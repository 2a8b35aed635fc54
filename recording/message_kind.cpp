/*
 * Classifies a message by its magic and a field or two behind it, checking the size before each
 * read so that short or foreign bytes get a plain "no".
 */
#include "recording/message_kind.h"

#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession::recording {

std::optional<uint32_t> VideoGroupId(std::span<const uint8_t> message) {
  if (message.size() < format::kVideoMinHeaderLength) return std::nullopt;
  if (wire::Get32(message.data() + format::kOffMagic) != format::kMagicVide) return std::nullopt;
  // The message can be long enough while its declared header is not; the bytes at the id's offset
  // would then be payload.
  if (wire::Get32(message.data() + format::kOffHeaderLength) < format::kVideoMinHeaderLength) {
    return std::nullopt;
  }
  return wire::Get32(message.data() + format::kVideoOffGroupId);
}

bool IsLoginReply(std::span<const uint8_t> message) {
  if (message.size() < format::kCtrlHeaderLength) return false;
  if (wire::Get32(message.data() + format::kOffMagic) != format::kMagicCtrl) return false;
  const uint32_t command = wire::Get32(message.data() + format::kOffCommand);
  return command == format::kCmdLoginOk || command == format::kCmdLoginFailed;
}

}  // namespace netsession::recording
