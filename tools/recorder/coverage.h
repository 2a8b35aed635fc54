// What was recorded of a device over a window of time, from its index and its open segment,
// and the gaps between, each with the reasons the recorder knows (offline and why, a disk
// error, frames dropped), drawn as an SVG bar on the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_status.h"
#include "segment_index.h"

namespace netsession::recorder {

struct CoverageSpan {
  enum class Kind { kRecorded, kGap, kDropped };
  Kind kind = Kind::kRecorded;
  int64_t fromMicros = 0;
  int64_t toMicros = 0;
  std::string reason;  // for gaps and drops; empty when the recorder does not know why
};

// Spans in time order over [fromMicros, toMicros): recorded and gap spans tile the window;
// drops lie on top of recorded spans. Gaps shorter than a two-thousandth of the window (and
// than 2 s) are not shown.
std::vector<CoverageSpan> CoverageOf(const std::vector<IndexEntry>& segments,
                                     const DeviceStatus& device, int64_t fromMicros,
                                     int64_t toMicros);

// One bar, a rect per span with its times and reason as attributes and a title.
std::string CoverageSvg(const std::vector<CoverageSpan>& spans, int64_t fromMicros,
                        int64_t toMicros);

}  // namespace netsession::recorder
