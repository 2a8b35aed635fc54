// Names of segment files: the UTC time of the first record, so that names sort by time, with
// NAME.partial while the segment is written.
#pragma once

#include <cstdint>
#include <string>

namespace netsession::recorder {

inline constexpr char kSegmentExtension[] = ".nsrec";
inline constexpr char kPartialSuffix[] = ".partial";

// "20261224T213822.123456Z.nsrec" for that moment; `attempt` > 0 adds "-N" before the
// extension, for a name already taken.
std::string SegmentFileName(int64_t firstMicros, int attempt);

bool IsPartialName(const std::string& name);
// The closed segment's name of a .partial one.
std::string ClosedName(const std::string& partialName);

}  // namespace netsession::recorder
