// What a recorded message is, read from its own header: the facts that listings, checks, cuts
// and replays go by.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace netsession::recording {

// The frame group id of a video message; nothing for other messages.
std::optional<uint32_t> VideoGroupId(std::span<const uint8_t> message);

// A login reply, accepted ("LSUC") or refused ("LFAI"): where a connection's messages start.
bool IsLoginReply(std::span<const uint8_t> message);

}  // namespace netsession::recording
