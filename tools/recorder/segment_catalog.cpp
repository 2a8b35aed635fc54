#include "segment_catalog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <queue>
#include <set>
#include <utility>

#include "segment_names.h"

namespace netsession::recorder {
namespace {

// An index names closed segments inside its own folder only; anything else is never deleted.
bool IsSegmentFileName(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         !IsPartialName(name);
}

}  // namespace

SegmentCatalog::SegmentCatalog(std::string outputDir, LogFn log)
    : outputDir_(std::move(outputDir)), log_(std::move(log)) {}

std::string SegmentCatalog::FolderOf(const std::string& device) const {
  return outputDir_ + "/" + device;
}

void SegmentCatalog::Load(const std::function<bool(const std::string& device)>& owns) {
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator(outputDir_, error)) {
    if (!folder.is_directory(error)) continue;
    const std::string device = folder.path().filename().string();
    if (!owns(device)) continue;
    for (const auto& entry : ReadIndex(FolderOf(device) + "/" + kIndexFileName)) {
      Add(device, entry);
    }
  }
}

void SegmentCatalog::Add(const std::string& device, const IndexEntry& entry) {
  segments_[device].push_back(entry);
  deviceBytes_[device] += entry.bytes;
  totalBytes_ += entry.bytes;
}

uint64_t SegmentCatalog::DeviceBytes(const std::string& device) const {
  const auto found = deviceBytes_.find(device);
  return found == deviceBytes_.end() ? 0 : found->second;
}

size_t SegmentCatalog::SegmentCount() const {
  size_t count = 0;
  for (const auto& [device, entries] : segments_) count += entries.size();
  return count;
}

bool SegmentCatalog::DeleteOldest(const std::string& device) {
  auto& entries = segments_[device];
  const IndexEntry entry = entries.front();
  const std::string path = FolderOf(device) + "/" + entry.file;
  if (IsSegmentFileName(entry.file) && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    log_("retention: cannot delete " + path + ": " + std::strerror(errno));
    return false;
  }
  entries.pop_front();
  deviceBytes_[device] -= entry.bytes;
  totalBytes_ -= entry.bytes;
  return true;
}

size_t SegmentCatalog::ApplyRetention(const RetentionConfig& retention, int64_t nowMicros,
                                      size_t maxDeletions) {
  std::set<std::string> changed;
  size_t deleted = 0;
  if (retention.maxAgeSeconds > 0) {
    const int64_t oldest = nowMicros - static_cast<int64_t>(retention.maxAgeSeconds * 1e6);
    for (auto& [device, entries] : segments_) {
      while (deleted < maxDeletions && !entries.empty() && entries.front().lastMicros < oldest &&
             DeleteOldest(device)) {
        changed.insert(device);
        ++deleted;
      }
    }
  }
  if (retention.maxTotalBytes > 0 && totalBytes_ > retention.maxTotalBytes) {
    // The devices by their oldest segment, so that each deletion costs a heap step rather
    // than a walk over every device.
    using Front = std::pair<int64_t, const std::string*>;
    std::priority_queue<Front, std::vector<Front>, std::greater<>> oldest;
    for (const auto& [device, entries] : segments_) {
      if (!entries.empty()) oldest.push({entries.front().firstMicros, &device});
    }
    while (deleted < maxDeletions && totalBytes_ > retention.maxTotalBytes && !oldest.empty()) {
      const std::string& device = *oldest.top().second;
      oldest.pop();
      if (!DeleteOldest(device)) break;
      changed.insert(device);
      ++deleted;
      const auto& entries = segments_[device];
      if (!entries.empty()) oldest.push({entries.front().firstMicros, &device});
    }
  }
  for (const auto& device : changed) {
    const auto& entries = segments_[device];
    std::string error;
    if (!RewriteIndex(FolderOf(device) + "/" + kIndexFileName,
                      std::vector<IndexEntry>(entries.begin(), entries.end()), &error)) {
      log_("retention: " + error);
    }
  }
  return deleted;
}

}  // namespace netsession::recorder
