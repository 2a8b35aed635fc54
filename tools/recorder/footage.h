// GET /api/devices/NAME/recording?from=T&to=T: a time range of a device's closed segments as
// one recording, streamed as it is read. It is the cut the recording tool makes of one file,
// across segments: the first segment's header, then every record received from `from` up to,
// not including, `to`, starting at the first frame group that starts at or after `from`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "http_exchange.h"
#include "segment_index.h"

namespace netsession::recorder {

// `folder` is the device's folder and `segments` its index; a bad range is a 400, a range
// with nothing recorded a 404.
HttpResponse FootageResponse(const std::string& device, const std::string& folder,
                             const std::vector<IndexEntry>& segments,
                             const std::map<std::string, std::string>& query);

}  // namespace netsession::recorder
