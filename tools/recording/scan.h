// One pass over a recording: what it holds and the first thing wrong with it, for `list` and
// `verify`.
#pragma once

#include <cstdint>
#include <string>

#include "recording/header.h"
#include "recording/reader.h"
#include "recording/summary.h"

namespace netsession::recording_tool {

struct Scan {
  bool opened = false;  // false: `problem` says why the file is no readable recording
  recording::Header header;
  recording::Summary summary;
  uint64_t fileBytes = 0;
  uint64_t loginReplies = 0;
  uint64_t groups = 0;  // frame groups started
  recording::ReadStatus end = recording::ReadStatus::kEnd;
  // The first problem: the reader's, a time earlier than the record before, or a frame group
  // that comes back; empty when there is none.
  std::string problem;
};

Scan ScanFile(const std::string& path);

}  // namespace netsession::recording_tool
