/*
 * Turns a segment the writer is done with into a closed file and its index entry. The summary kept
 * while writing is used when the writes and the final close succeeded; otherwise the file itself
 * is recovered and counted, and the device's counters are corrected to match.
 */
#include "segment_closing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recording/recovery.h"
#include "segment_entry.h"
#include "segment_names.h"

namespace netsession::recorder {
namespace {

uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

// Each segment reaches the disk before its rename, so a closed segment is always whole.
std::optional<IndexEntry> FinishSegment(ClosingSegment& segment, const LogFn& log) {
  DeviceChannel& channel = *segment.channel;
  const std::string partial = segment.folder + "/" + segment.name + kPartialSuffix;
  const bool trusted = !segment.failed && segment.writer->Close();
  // The writer is destroyed first, so that recovery has the file to itself.
  segment.writer.reset();
  recording::Summary summary = segment.summary;
  if (!trusted) summary = recording::RecoverFile(partial).summary;
  // With 100 frames appended and 97 found in the file, 3 move from written to dropped; the min
  // keeps a larger count in the file from wrapping the unsigned difference.
  const uint64_t lost =
      segment.appendedFrames - std::min(segment.appendedFrames, summary.videoFrames);
  channel.status.framesWritten -= lost;
  channel.status.framesDropped += lost;
  if (summary.records == 0) {
    ::unlink(partial.c_str());
    return std::nullopt;
  }
  const std::string closed = segment.folder + "/" + segment.name;
  if (::rename(partial.c_str(), closed.c_str()) != 0) {
    log("device " + channel.device + ": cannot rename " + partial + ": " + std::strerror(errno) +
        "; it is recovered at the next start");
    return std::nullopt;
  }
  ++channel.status.segmentsClosed;
  return EntryOf(segment.name, summary, FileSize(closed));
}

}  // namespace netsession::recorder
