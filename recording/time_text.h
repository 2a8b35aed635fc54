// Times as the recording tool shows and takes them: UTC in ISO 8601 with microseconds, or
// seconds after a recording's first record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace netsession::recording {

// "2026-12-24T21:05:03.250000Z" for microseconds since the epoch.
std::string UtcText(int64_t micros);

// "2026-12-24T21:05:03Z" or with up to six decimals of seconds, in UTC; or "+2.5", seconds
// after `start`. Nothing (with `error`) for any other text.
std::optional<int64_t> ParseTime(const std::string& text, int64_t start, std::string* error);

}  // namespace netsession::recording
