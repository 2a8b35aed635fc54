#include "replay_file.h"

#include <cmath>

#include "recording/message_kind.h"
#include "recording/reader.h"

namespace devsim {

namespace rec = netsession::recording;

bool LoadReplayFile(const std::string& path, std::vector<HostMessage>& messages,
                    std::string& error) {
  const std::unique_ptr<rec::Reader> reader = rec::Reader::Open(path, &error);
  if (!reader) return false;
  std::vector<HostMessage> loaded;
  std::optional<int64_t> start;
  rec::Record record;
  rec::ReadStatus status;
  while ((status = reader->Next(record)) == rec::ReadStatus::kRecord) {
    if (!start) start = record.receivedMicros;
    if (rec::IsLoginReply(record.message)) continue;
    loaded.push_back(
        {{record.message.begin(), record.message.end()}, record.receivedMicros - *start});
  }
  if (status != rec::ReadStatus::kEnd) {
    error = reader->error() + " (netsession-recording verify tells more)";
    return false;
  }
  messages = std::move(loaded);
  return true;
}

Clock::duration ReplayDelay(int64_t atMicros, double speed) {
  const auto scaled = std::llround(static_cast<double>(std::max<int64_t>(atMicros, 0)) / speed);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(scaled));
}

}  // namespace devsim
