#include "segment_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace netsession::recorder {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteWhole(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(descriptor, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(done));
  }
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

bool ParseIndexLine(std::string_view line, IndexEntry* entry) {
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return false;
  try {
    entry->file = json.at("file").get<std::string>();
    entry->firstMicros = json.at("firstMicros").get<int64_t>();
    entry->lastMicros = json.at("lastMicros").get<int64_t>();
    entry->firstGroupId = json.at("firstGroupId").get<uint32_t>();
    entry->lastGroupId = json.at("lastGroupId").get<uint32_t>();
    entry->frames = json.at("frames").get<uint64_t>();
    entry->bytes = json.at("bytes").get<uint64_t>();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return !entry->file.empty();
}

bool AppendIndexLine(const std::string& path, const IndexEntry& entry, std::string* error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    *error = SystemError("cannot open the index", path);
    return false;
  }
  struct stat before {};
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
