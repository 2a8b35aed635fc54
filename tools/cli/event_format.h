// The line the CLI prints for one library event: its name, decoded flags and the fields
// that this kind of event sets.
#pragma once

#include "event_view.h"
#include "report_line.h"

namespace netsession::cli {

// Bytes of a control payload shown in hexadecimal; the rest is only counted.
inline constexpr size_t kPayloadPreviewBytes = 16;

ReportLine DescribeEvent(const EventView& event, double seconds);

}  // namespace netsession::cli
