#include "replay_file.h"

#include <cmath>

#include "protocol/format.h"
#include "recording/reader.h"

namespace devsim {
namespace {

namespace format = netsession::format;
namespace rec = netsession::recording;

bool IsLoginReply(const rec::Record& record) {
  if (record.message.size() < format::kCtrlHeaderLength) return false;
  const uint8_t* message = record.message.data();
  if (netsession::wire::Get32(message + format::kOffMagic) != format::kMagicCtrl) return false;
  const uint32_t command = netsession::wire::Get32(message + format::kOffCommand);
  return command == format::kCmdLoginOk || command == format::kCmdLoginFailed;
}

}  // namespace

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
    if (IsLoginReply(record)) continue;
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
