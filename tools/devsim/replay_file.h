// A recording to replay: whole wire messages back to back, exactly as a host received them.
#pragma once

#include <string>
#include <vector>

#include "host_parser.h"

namespace devsim {

// Splits the file into its messages. Fails on a message with an impossible length or on
// bytes left over after the last whole message.
bool LoadReplayFile(const std::string& path, std::vector<HostMessage>& messages,
                    std::string& error);

}  // namespace devsim
