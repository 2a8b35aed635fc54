// The closed segments of every device folder under the output folder, as their indexes say,
// kept in memory so that retention never rereads the indexes. Retention deletes the oldest
// closed segments: those older than the age limit, then the oldest of all devices until the
// total fits. A segment being written is in no index, so it is never deleted. Segments this
// process closed also carry the monotonic time of their closing, so that a wall clock
// stepped forward never ages them early, nor one stepped back makes them look oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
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
  // `closedSteadyMicros`: when this process closed it, on the monotonic clock.
  void Add(const std::string& device, const IndexEntry& entry,
           std::optional<uint64_t> closedSteadyMicros = std::nullopt);

  uint64_t DeviceBytes(const std::string& device) const;
  uint64_t TotalBytes() const { return totalBytes_; }
  size_t SegmentCount() const;

  // What retention deleted, added up over the slices of a pass.
  struct Deleted {
    size_t byAge = 0;
    size_t bySize = 0;
    uint64_t bytes = 0;
    size_t count() const { return byAge + bySize; }
  };

  // Forgets segments deleted from outside the recorder, so that the counts hold what is on
  // disk: a device folder that is gone takes all its segments; beyond that up to `maxChecks`
  // files are looked at, in turn from one call to the next. Logs what it forgot, a line per
  // device; returns how many segments.
  size_t ForgetMissing(size_t maxChecks);

  // What retention measures against: both clocks now, and the bytes of the segments being
  // written, which count towards the total limit but are never deleted.
  struct Now {
    int64_t wallMicros = 0;
    uint64_t steadyMicros = 0;
    uint64_t openBytes = 0;
  };

  // Deletes what the limits say must go, at most `maxDeletions` segments, and rewrites the
  // indexes that changed; adds what went to `deleted` and returns how many went.
  size_t ApplyRetention(const RetentionConfig& retention, const Now& now, Deleted* deleted,
                        size_t maxDeletions = SIZE_MAX);

 private:
  struct Held {
    IndexEntry entry;
    std::optional<uint64_t> closedSteadyMicros;
  };

  static bool Older(const Held& a, const Held& b);
  bool DeleteOldest(const std::string& device, Deleted* deleted);
  void RewriteIndexes(const std::set<std::string>& devices);
  std::string FolderOf(const std::string& device) const;

  std::string outputDir_;
  LogFn log_;
  std::map<std::string, std::deque<Held>> segments_;
  std::map<std::string, uint64_t> deviceBytes_;
  uint64_t totalBytes_ = 0;
  // Where ForgetMissing goes on: a device and a position in its list.
  std::string checkDevice_;
  size_t checkIndex_ = 0;
};

}  // namespace netsession::recorder
