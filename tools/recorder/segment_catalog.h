// The closed segments of every device folder under the output folder, as their indexes say,
// kept in memory so that retention never rereads the indexes. Retention deletes the oldest
// closed segments: those older than the age limit, then the oldest of all devices until the
// total fits. A segment being written is in no index, so it is never deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "segment_index.h"

namespace netsession::recorder {

class SegmentCatalog {
 public:
  SegmentCatalog(std::string outputDir, LogFn log);

  // Reads the index of every folder under the output folder for which `owns` is true.
  void Load(const std::function<bool(const std::string& device)>& owns);
  void Add(const std::string& device, const IndexEntry& entry);

  uint64_t DeviceBytes(const std::string& device) const;
  uint64_t TotalBytes() const { return totalBytes_; }
  size_t SegmentCount() const;

  // Deletes what the limits say must go, at most `maxDeletions` segments, and rewrites the
  // indexes that changed; returns how many segments were deleted.
  size_t ApplyRetention(const RetentionConfig& retention, int64_t nowMicros,
                        size_t maxDeletions = SIZE_MAX);

 private:
  bool DeleteOldest(const std::string& device);
  std::string FolderOf(const std::string& device) const;

  std::string outputDir_;
  LogFn log_;
  std::map<std::string, std::deque<IndexEntry>> segments_;
  std::map<std::string, uint64_t> deviceBytes_;
  uint64_t totalBytes_ = 0;
};

}  // namespace netsession::recorder
