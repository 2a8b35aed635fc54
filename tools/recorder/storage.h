// The recorder's disk side: start-up recovery, the index and retention thread, and one writer
// thread for each loop thread, each fed through its own WriteLane. Every device's queue counts
// against one budget.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "disk_writer.h"
#include "index_keeper.h"
#include "log.h"
#include "partial_recovery.h"
#include "write_channel.h"
#include "write_lane.h"

namespace netsession::recorder {

class Storage {
 public:
  Storage(std::string outputDir, const RetentionConfig& retention, uint64_t budgetBytes,
          size_t lanes, LogFn log, FolderFilter owns = nullptr);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Recovers every .partial file left by an earlier run, then starts the threads.
  void Start();
  // Writes what every lane holds, closes every open segment and ends the threads. The loop
  // threads must have stopped.
  void Stop();

  size_t lanes() const { return lanes_.size(); }
  WriteLane& lane(size_t index) { return *lanes_[index]; }
  QueueBudget& budget() { return budget_; }
  void SetRetention(const RetentionConfig& retention) { index_.SetRetention(retention); }
  uint64_t TotalClosedBytes() const { return index_.TotalClosedBytes(); }

 private:
  const std::string outputDir_;
  LogFn log_;
  FolderFilter owns_;
  QueueBudget budget_;
  IndexKeeper index_;
  std::vector<std::unique_ptr<DiskWriter>> writers_;
  std::vector<std::unique_ptr<WriteLane>> lanes_;
  bool started_ = false;
};

}  // namespace netsession::recorder
