// Messages as a device sends them, and sessions logged in over the stub platform, for the
// microbenchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "netsession.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

// A control message: the 20-byte header with `command`, then `payload`.
Bytes ControlMessage(uint32_t command, const Bytes& payload);
// A video message with `extraHeader` bytes after the 48-byte header. Every stream parameter
// is `parameter`, so messages with the login reply's value report no change.
Bytes VideoMessage(uint32_t payloadSize, uint32_t extraHeader, uint8_t parameter);
Bytes AudioMessage(uint32_t payloadSize, uint8_t parameter);

// A session logged in to a device of `deviceKind` whose stream parameters are all 0 and
// which grants talk-back audio. Receives would block until the benchmark sets its stream.
NetSession* OnlineSession(uint32_t deviceKind);

}  // namespace bench
