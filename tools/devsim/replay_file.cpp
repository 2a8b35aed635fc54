/*
 * Loads a recording into host messages stamped with microseconds since its first record, and turns
 * such a stamp into a delay at a chosen speed. Messages gather in a local list that replaces the
 * caller's vector only after the reader reports a proper end, so a failed load leaves that vector
 * as it was.
 */
#include "replay_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
    // Set ahead of the login check, so a login reply in first place still marks time zero.
    if (!start) start = record.receivedMicros;
    if (rec::IsLoginReply(record.message)) continue;
    // Times that go back replay at once; times absurdly far apart saturate.
    int64_t at = 0;
    if (__builtin_sub_overflow(record.receivedMicros, *start, &at)) at = INT64_MAX;
    loaded.push_back({{record.message.begin(), record.message.end()}, at});
  }
  if (status != rec::ReadStatus::kEnd) {
    error = reader->error() + " (netsession-recording verify tells more)";
    return false;
  }
  messages = std::move(loaded);
  return true;
}

Clock::duration ReplayDelay(int64_t atMicros, double speed) {
  // A century, so that the clock's own count cannot overflow.
  constexpr double kLongestDelayMicros = 100 * 365 * 86400e6;
  const double scaled = static_cast<double>(std::max<int64_t>(atMicros, 0)) / speed;
  // At speed 2 a stamp of 3,000,000 gives 1.5 s. The cap comes before llround, whose result must
  // fit.
  const auto micros = std::llround(std::min(scaled, kLongestDelayMicros));
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(micros));
}

}  // namespace devsim
