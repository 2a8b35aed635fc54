/*
 * Converts between a segment's start time and its file name, in UTC both ways, and tells partial
 * names from closed ones. The fields have fixed widths with leading zeros, so that 123
 * microseconds become 000123 and the text sorts by time.
 */
#include "segment_names.h"

#include <cstdio>
#include <ctime>

namespace netsession::recorder {

std::string SegmentFileName(int64_t firstMicros, int attempt) {
  const std::time_t seconds = static_cast<std::time_t>(firstMicros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%06dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(firstMicros % 1000000));
  std::string name = text;
  if (attempt > 0) {
    name += '-';
    name += std::to_string(attempt);
  }
  return name + kSegmentExtension;
}

std::optional<int64_t> SegmentStartMicros(const std::string& name) {
  std::tm utc{};
  int micros = 0;
  int used = 0;
  // The %n is not among the 7 conversions counted; it stores the characters read up to the Z,
  // 8+1+6+1+6+1 = 23, so shorter fields are refused.
  if (std::sscanf(name.c_str(), "%4d%2d%2dT%2d%2d%2d.%6dZ%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &micros, &used) != 7 ||
      used != 23) {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return int64_t{timegm(&utc)} * 1000000 + micros;
}

bool IsPartialName(const std::string& name) {
  const std::string suffix = kPartialSuffix;
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Expects a name IsPartialName accepts: the last 8 characters are cut off unchecked.
std::string ClosedName(const std::string& partialName) {
  return partialName.substr(0, partialName.size() - (sizeof kPartialSuffix - 1));
}

}  // namespace netsession::recorder
