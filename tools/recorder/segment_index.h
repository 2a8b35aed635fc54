// The index of a device's folder: one JSON line per closed segment, appended when it closes,
// so that tools find a time range without opening segments. A line cut short by a full disk
// is cut off again, so that the next line starts on a line of its own; readers skip lines
// they cannot parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netsession::recorder {

inline constexpr char kIndexFileName[] = "index.jsonl";

struct IndexEntry {
  std::string file;         // the segment's file name, inside the device's folder
  int64_t firstMicros = 0;  // receive times of its first and last records, microseconds UTC
  int64_t lastMicros = 0;
  uint32_t firstGroupId = 0;
  uint32_t lastGroupId = 0;
  uint64_t frames = 0;  // video messages
  uint64_t bytes = 0;   // the file's size

  bool operator==(const IndexEntry&) const = default;
};

std::string IndexLine(const IndexEntry& entry);
// False for a line that is not an index entry.
bool ParseIndexLine(std::string_view line, IndexEntry* entry);

// Appends one line to the index at `path`; false (with `error`) when it could not be written
// whole, in which case the index is left as it was.
bool AppendIndexLine(const std::string& path, const IndexEntry& entry, std::string* error);
// Every entry that parses, in file order; an absent file has none.
std::vector<IndexEntry> ReadIndex(const std::string& path);
// Replaces the index with `entries` in one rename, so readers see the old or the new one.
bool RewriteIndex(const std::string& path, const std::vector<IndexEntry>& entries,
                  std::string* error);

}  // namespace netsession::recorder
