// The status page at "/": one table row per device, rendered on the server as plain HTML with
// its style inline and no script or external asset, and reloaded by the browser every few
// seconds.
#pragma once

#include <string>

#include "device_status.h"

namespace netsession::recorder {

inline constexpr int kStatusPageRefreshSeconds = 2;

std::string StatusPage(const RecorderStatus& status);

// Text for HTML: &, <, > and " as entities.
std::string HtmlEscape(const std::string& text);
// "12.3 MiB", "850 KiB": sizes and rates for people.
std::string HumanBytes(double bytes);
// "2026-12-24 21:38:22 UTC"
std::string UtcTime(int64_t micros);

}  // namespace netsession::recorder
