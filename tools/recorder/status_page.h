// The status page at "/" and the page of one device at "/devices/NAME", rendered on the
// server as plain HTML with their style inline and no external asset. The status page lists
// the devices in trouble first, counts each state, and draws each device's last 24 hours; it
// reloads itself without scripts, and a small script filters by name as one types and
// refreshes the table in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device_status.h"
#include "index_cache.h"
#include "segment_index.h"

namespace netsession::recorder {

inline constexpr int kStatusPageRefreshSeconds = 2;
inline constexpr int64_t kDayMicros = 24LL * 3600 * 1000000;

// The closed segments of a device, for its coverage; null when the pages draw none.
using SegmentsFn = std::function<IndexCache::Entries(const std::string& device)>;

// `nowMicros` (the wall clock) decides readiness, as /readyz does; `filter` keeps the devices
// whose name holds it, ignoring case.
std::string StatusPage(const RecorderStatus& status, int64_t nowMicros, const std::string& filter,
                       const SegmentsFn& segments);

// The device's state, its coverage over 24 hours and 7 days, and its segments, newest first,
// each with the link that downloads it.
std::string DevicePage(const RecorderStatus& status, const DeviceStatus& device,
                       const std::vector<IndexEntry>& segments);

}  // namespace netsession::recorder
