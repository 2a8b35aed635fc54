#include "replay_file.h"

#include <fstream>
#include <iterator>

namespace devsim {

bool LoadReplayFile(const std::string& path, std::vector<HostMessage>& messages,
                    std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open replay file " + path;
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  HostParser parser;
  std::vector<HostMessage> parsed;
  const size_t used = parser.Feed(bytes.data(), bytes.size(), parsed);
  if (parser.broken()) {
    error = path + ": impossible message length in the header at byte " + std::to_string(used - 16);
    return false;
  }
  if (parser.pending() != 0) {
    error = path + ": the last message is cut short";
    return false;
  }
  messages = std::move(parsed);
  return true;
}

}  // namespace devsim
