// A writer thread: carries out, in order, the commands its loop thread hands over a turn at a
// time (segment openings, blocks of records, closings), and hands back the written blocks for
// reuse. The segments themselves are SegmentFiles' business; the index and retention are the
// IndexKeeper's, on a thread of its own.
#pragma once

#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "guarded_mutex.h"
#include "index_keeper.h"
#include "log.h"
#include "segment_files.h"
#include "write_channel.h"

namespace netsession::recorder {

class DiskWriter {
 public:
  DiskWriter(std::string outputDir, IndexKeeper& index, LogFn log);
  ~DiskWriter();
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  void Start();
  // Writes everything handed over, closes every open segment and ends the thread.
  void Stop() EXCLUDES(mutex_);

  // Loop thread: takes `commands` (leaving it empty) and tops `spare` up with written blocks.
  void Submit(std::vector<WriteCommand>& commands, std::vector<std::unique_ptr<RecordBlock>>& spare)
      EXCLUDES(mutex_);

  // Blocks kept for reuse on each side of the hand-off; beyond that a written block is freed,
  // so a queue grown while the disk lagged shrinks again.
  static constexpr size_t kSpareBlocks = 64;

 private:
  void Run() EXCLUDES(mutex_);
  void Execute(WriteCommand& command);
  void Recycle(std::unique_ptr<RecordBlock> block, DeviceChannel& channel);

  SegmentFiles segments_;                              // the writer's thread only
  std::vector<std::unique_ptr<RecordBlock>> written_;  // the writer's thread only

  GuardedMutex mutex_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool idle_ GUARDED_BY(mutex_) = false;  // waiting for work: a hand-off must wake it
  std::vector<WriteCommand> inbox_ GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<RecordBlock>> returned_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace netsession::recorder
