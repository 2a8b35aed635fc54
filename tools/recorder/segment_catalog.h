// The closed segments of every device folder under the output folder, as their indexes say,
// kept in memory so that retention never rereads the indexes. Retention deletes the oldest
// closed segments: those older than the age limit, then the oldest of all devices until the
// total fits. A segment being written is in no index, so it is never deleted. Segments this
// process closed also carry the monotonic time of their closing, so that a wall clock
// stepped forward never ages them early, nor one stepped back makes them look oldest. The
// catalog also keeps the index lines a disk refused until it takes them: a rewrite of that
// index writes them too, so that a line is never in it twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
  // A segment its index already names. `closedSteadyMicros`: when this process closed it, on
  // the monotonic clock.
  void Add(const std::string& device, const IndexEntry& entry,
           std::optional<uint64_t> closedSteadyMicros = std::nullopt);
  // A segment this process just closed, whose index line AppendUnindexed writes.
  void AddUnindexed(const std::string& device, const IndexEntry& entry,
                    uint64_t closedSteadyMicros);

  // Appends the index lines still waiting, each device's in order; a device whose index
  // refuses one keeps it and the ones after it, and is in `refused` with the error.
  void AppendUnindexed(std::map<std::string, std::string>* refused);
  bool HasUnindexed() const { return !unindexedDevices_.empty(); }
  // Each segment whose line is still waiting, as device and file.
  std::vector<std::pair<std::string, std::string>> Unindexed() const;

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

  // Deletes what the limits say must go, at most `maxDeletions` segments, on several threads
  // when they are many, and rewrites the indexes that changed, once each; adds what went to
  // `deleted`, the devices whose segments went to `changed`, and returns how many went.
  size_t ApplyRetention(const RetentionConfig& retention, const Now& now, Deleted* deleted,
                        size_t maxDeletions = SIZE_MAX, std::set<std::string>* changed = nullptr);

  // Files deleted on each thread of a slice.
  static constexpr size_t kDeletionsPerThread = 8;

 private:
  struct Held {
    IndexEntry entry;
    std::optional<uint64_t> closedSteadyMicros;
  };
  struct Device {
    std::deque<Held> segments;  // in index order, the oldest first
    uint64_t bytes = 0;
    size_t unindexed = 0;  // the newest this many are not in the index yet
  };
  // Where a device's oldest segment stands in the order of deletion: what an earlier run
  // left before anything this one closed; that by its first record, this run's by closing.
  struct Rank {
    bool thisRun = false;
    int64_t when = 0;
    const std::string* device = nullptr;
    bool operator<(const Rank& other) const;
  };

  Rank RankOf(const std::string& device, const Device& held) const;
  // Around every change to a device's oldest segment, so that `oldest_` follows it.
  void Unrank(const std::string& device, const Device& held);
  void Rerank(const std::string& device, const Device& held);
  void Forget(const std::string& device, Device& held, size_t at);
  struct Victim {
    const std::string* device;
    Held segment;
    bool byAge = false;
    bool unindexed = false;  // its index line was still waiting
    int error = 0;           // of its deletion
  };

  std::vector<Victim> ChooseVictims(const RetentionConfig& retention, const Now& now, size_t most,
                                    uint64_t keptBytes);
  // Side by side when they are many.
  void DeleteFiles(std::vector<Victim>& victims) const;
  // The device's oldest segment, out of the catalog; PutBack returns it to its place.
  Victim TakeOldest(const std::string& device, bool byAge);
  void PutBack(Victim victim);
  void RewriteIndexes(const std::set<std::string>& devices);
  std::string FolderOf(const std::string& device) const;
  std::string IndexOf(const std::string& device) const;

  std::string outputDir_;
  LogFn log_;
  std::map<std::string, Device> devices_;
  // Every device that holds segments, by its oldest: the total limit deletes from the first
  // in a step of its own, rather than a walk over every device.
  std::set<Rank> oldest_;
  std::set<std::string> unindexedDevices_;
  uint64_t totalBytes_ = 0;
  // Where ForgetMissing goes on: a device and a position in its list.
  std::string checkDevice_;
  size_t checkIndex_ = 0;
};

}  // namespace netsession::recorder
