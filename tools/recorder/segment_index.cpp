/*
 * Reads and writes a folder's index as JSON text. Appending and rewriting share one line format
 * and one write loop, and both report a failure through `error` with the system's reason. Reading
 * is lenient: a line that lacks a field or holds a number that does not fit is dropped, and the
 * others are kept. Nothing is remembered between calls.
 */
#include "segment_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace netsession::recorder {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A write may take only part of the bytes, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. Empty input succeeds at once, so an index can be rewritten
// with no entries.
bool WriteWhole(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(descriptor, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

// A whole number of the JSON that fits T; a fraction, a float or one out of range does not
// (nlohmann's own conversion would cast it unchecked).
template <typename T>
bool Whole(const nlohmann::json& json, const char* key, T* value) {
  const auto found = json.find(key);
  if (found == json.end()) return false;
  if (found->is_number_unsigned()) {
    const auto number = found->get<uint64_t>();
    // For a uint32_t field, 4294967296 is refused here instead of being stored as 0.
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *value = static_cast<T>(number);
    return true;
  }
  if (!found->is_number_integer()) return false;
  // The parser keeps a number without a minus sign as unsigned, so only those with one get here,
  // and just the lower bound is left to check.
  const auto number = found->get<int64_t>();
  if constexpr (std::is_unsigned_v<T>) {
    if (number < 0) return false;
  }
  if (number < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
  *value = static_cast<T>(number);
  return true;
}

}  // namespace

std::string IndexLine(const IndexEntry& entry) {
  const nlohmann::ordered_json line = {
      {"file", entry.file},
      {"firstMicros", entry.firstMicros},
      {"lastMicros", entry.lastMicros},
      {"firstGroupId", entry.firstGroupId},
      {"lastGroupId", entry.lastGroupId},
      {"frames", entry.frames},
      {"bytes", entry.bytes},
  };
  return line.dump() + "\n";
}

// On false, `entry` may already hold some of the line's fields, so callers use it only after true.
bool ParseIndexLine(std::string_view line, IndexEntry* entry) {
  // With exceptions off, broken text gives a discarded value, which is not an object and fails the
  // next check.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return false;
  const auto file = json.find("file");
  if (file == json.end() || !file->is_string()) return false;
  entry->file = file->get<std::string>();
  return !entry->file.empty() && Whole(json, "firstMicros", &entry->firstMicros) &&
         Whole(json, "lastMicros", &entry->lastMicros) &&
         Whole(json, "firstGroupId", &entry->firstGroupId) &&
         Whole(json, "lastGroupId", &entry->lastGroupId) && Whole(json, "frames", &entry->frames) &&
         Whole(json, "bytes", &entry->bytes);
}

bool AppendIndexLine(const std::string& path, const IndexEntry& entry, std::string* error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    *error = SystemError("cannot open the index", path);
    return false;
  }
  struct stat before {};
  // The size before the append is where a failed one is cut back to: if the file had 500 bytes and
  // the write stopped 60 bytes into the line, it returns to 500.
  const bool sized = ::fstat(descriptor, &before) == 0;
  const bool written = sized && WriteWhole(descriptor, IndexLine(entry));
  if (!written) {
    *error = SystemError("cannot append to the index", path);
    if (sized) (void)!::ftruncate(descriptor, before.st_size);
  }
  ::close(descriptor);
  return written;
}

std::vector<IndexEntry> ReadIndex(const std::string& path) {
  std::vector<IndexEntry> entries;
  std::ifstream in(path);
  std::string line;
  IndexEntry entry;
  while (std::getline(in, line)) {
    if (ParseIndexLine(line, &entry)) entries.push_back(entry);
  }
  return entries;
}

// The new text goes to a file beside the index, and a failure removes that file and leaves the old
// index in place. A line appended to the old index meanwhile would be lost with the rename, so the
// two must not overlap.
bool RewriteIndex(const std::string& path, const std::vector<IndexEntry>& entries,
                  std::string* error) {
  const std::string temporary = path + ".new";
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    *error = SystemError("cannot write", temporary);
    return false;
  }
  std::string text;
  for (const auto& entry : entries) text += IndexLine(entry);
  const bool written = WriteWhole(descriptor, text);
  if (!written) *error = SystemError("cannot write", temporary);
  ::close(descriptor);
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (written) *error = SystemError("cannot replace", path);
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace netsession::recorder
