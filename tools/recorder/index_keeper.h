// The index and retention thread: finishes the segments writers close (waiting for their data
// to reach the disk, then renaming them), appends each closed segment's index line (keeping a
// line the disk refused and trying it again each second), keeps the catalog of closed
// segments and applies retention in small slices, so that neither the disk's pace, a slow
// index nor a long deletion ever holds up a writer, and a stop waits for one slice at most.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clocks.h"
#include "config.h"
#include "guarded_mutex.h"
#include "log.h"
#include "segment_catalog.h"
#include "segment_closing.h"
#include "write_channel.h"

namespace netsession::recorder {

class IndexKeeper {
 public:
  IndexKeeper(std::string outputDir, RetentionConfig retention, LogFn log, Clocks clocks = {});
  ~IndexKeeper();
  IndexKeeper(const IndexKeeper&) = delete;
  IndexKeeper& operator=(const IndexKeeper&) = delete;

  // Before Start only: start-up fills the catalog from the indexes and the recovered files.
  SegmentCatalog& catalog() { return catalog_; }
  void Start();
  // Appends what it can of the lines still waiting, then ends the thread; a slice of
  // retention under way is left for the next start.
  void Stop();

  // From any thread. The device's status shows its closed bytes from now on.
  void Track(std::shared_ptr<DeviceChannel> channel) EXCLUDES(mutex_);
  void Untrack(const std::shared_ptr<DeviceChannel>& channel) EXCLUDES(mutex_);
  // A segment closed and renamed: into the catalog and, as soon as the disk takes it, the index.
  void Add(const std::string& device, const IndexEntry& entry) EXCLUDES(mutex_);
  // A segment whose writes all succeeded, to finish and then Add.
  void Finish(ClosingSegment segment) EXCLUDES(mutex_);
  void SetRetention(const RetentionConfig& retention) EXCLUDES(mutex_);
  uint64_t TotalClosedBytes() const { return totalClosedBytes_.load(); }

  // Deletions per slice of retention.
  static constexpr size_t kSliceDeletions = 32;
  // Segment files looked at once a second for having been deleted from outside.
  static constexpr size_t kMissingChecks = 64;
  static constexpr size_t kSegmentsPerFinishThread = 8;

 private:
  struct Closed {
    std::string device;
    IndexEntry entry;
  };
  struct Arrivals {
    std::vector<std::shared_ptr<DeviceChannel>> tracked;
    std::vector<std::shared_ptr<DeviceChannel>> untracked;
    std::vector<ClosingSegment> closing;
    std::vector<Closed> closed;
    bool empty() const {
      return tracked.empty() && untracked.empty() && closing.empty() && closed.empty();
    }
  };

  void Run();
  void Take(Arrivals& arrivals);
  void FinishAll(std::vector<ClosingSegment>& closing, std::vector<Closed>& closed);
  void AppendWaiting();
  bool RetentionSlice(const RetentionConfig& retention);
  void ShowClosedBytes(DeviceChannel& channel) const;
  void ShowClosedBytesOfAll();

  const std::string outputDir_;
  LogFn log_;
  const Clocks clocks_;
  std::atomic<uint64_t> totalClosedBytes_{0};

  GuardedMutex mutex_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  RetentionConfig retention_ GUARDED_BY(mutex_);
  Arrivals arrivals_ GUARDED_BY(mutex_);

  // The keeper's thread only, once started.
  SegmentCatalog catalog_;
  SegmentCatalog::Deleted pass_;  // what the slices of this retention pass deleted
  std::map<std::string, std::shared_ptr<DeviceChannel>> channels_;
  std::thread thread_;
};

}  // namespace netsession::recorder
