// Names of segment files: the UTC time of the first record, so that names sort by time, with
// NAME.partial while the segment is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace netsession::recorder {

inline constexpr char kSegmentExtension[] = ".nsrec";
inline constexpr char kPartialSuffix[] = ".partial";

// "20261224T213822.123456Z.nsrec" for that moment; `attempt` > 0 adds "-N" before the
// extension, for a name already taken.
std::string SegmentFileName(int64_t firstMicros, int attempt);

// The time of the first record a segment's name (closed or .partial) gives; nothing for any
// other name.
std::optional<int64_t> SegmentStartMicros(const std::string& name);

bool IsPartialName(const std::string& name);
// The closed segment's name of a .partial one.
std::string ClosedName(const std::string& partialName);

}  // namespace netsession::recorder
