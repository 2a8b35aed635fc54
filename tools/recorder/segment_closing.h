// The end of a segment's life: its data on the disk, the file closed and renamed from
// NAME.partial to NAME, its frames counted again from the file when a write had failed. The
// writer hands a segment whose writes all succeeded to the index keeper for this, so that the
// wait for the disk never holds up the writing of other devices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "log.h"
#include "recording/summary.h"
#include "recording/writer.h"
#include "segment_index.h"
#include "write_channel.h"

namespace netsession::recorder {

struct ClosingSegment {
  std::shared_ptr<DeviceChannel> channel;
  std::unique_ptr<recording::Writer> writer;
  std::string folder;
  std::string name;  // the closed segment's file name
  recording::Summary summary;
  uint64_t appendedFrames = 0;  // frames written to the file
  bool failed = false;          // a write failed: the file is counted again
};

// The closed segment's index entry, or none when nothing of it was kept.
std::optional<IndexEntry> FinishSegment(ClosingSegment& segment, const LogFn& log);

}  // namespace netsession::recorder
