// A recording to replay: the messages a host received, each with its receive time, read
// through the recording library. Login replies are left out: the replaying device sends its
// own.
#pragma once

#include <string>
#include <vector>

#include "host_parser.h"
#include "stream_clock.h"

namespace devsim {

// Reads every message of the recording with its time after the first record's. Fails, with
// the reader's reason, on a file that is no recording of this format (a raw message file of
// an older host among them) or that ends in a torn or corrupt record.
bool LoadReplayFile(const std::string& path, std::vector<HostMessage>& messages,
                    std::string& error);

// How long after the replay's start a message recorded `atMicros` after the recording's
// start goes out, `speed` times as fast as it was recorded.
Clock::duration ReplayDelay(int64_t atMicros, double speed);

}  // namespace devsim
