// The writer thread: carries out every device's queued commands, writing segments as
// NAME.partial and renaming them when closed, appending the index, and applying retention.
// A disk error (disk full, a read-only folder) closes that device's open segment with the
// whole records it holds, logs one line and marks the device, which then pauses and tries a
// new segment at a later group start; nothing written before is touched.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clocks.h"
#include "config.h"
#include "log.h"
#include "segment_catalog.h"
#include "write_channel.h"

namespace netsession::recording {
class Writer;
}

namespace netsession::recorder {

// Which device folders under the output folder are this writer's to recover and to apply
// retention to: recorders of other shards may share the output folder.
using FolderFilter = std::function<bool(const std::string& device)>;

class DiskWriter {
 public:
  DiskWriter(std::string outputDir, RetentionConfig retention, LogFn log,
             FolderFilter owns = nullptr, Clocks clocks = {});
  ~DiskWriter();
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  // Recovers every .partial file left by an earlier run, then starts the thread.
  void Start();
  // Writes everything queued, closes every open segment and ends the thread.
  void Stop();

  std::shared_ptr<DeviceChannel> Attach(const std::string& device, uint64_t capacityBytes);
  // The device will queue nothing more; its channel is closed once its queue is written.
  void Detach(const std::shared_ptr<DeviceChannel>& channel);
  // False (nothing queued) when a message does not fit; openings and closings always fit.
  bool Push(DeviceChannel& channel, WriteCommand command);

  void SetRetention(const RetentionConfig& retention);
  uint64_t TotalClosedBytes() const { return totalClosedBytes_.load(); }

 private:
  struct OpenSegment;
  struct DeviceFiles;

  void Run();
  void WriteBatch(DeviceChannel& channel, std::deque<WriteCommand>& batch);
  void WriteBatchContained(DeviceChannel& channel, std::deque<WriteCommand>& batch);
  void Open(DeviceChannel& channel, DeviceFiles& files, const WriteCommand& command);
  void Write(DeviceChannel& channel, DeviceFiles& files, const WriteCommand& command);
  void Close(DeviceChannel& channel, DeviceFiles& files);
  void FailSegment(DeviceChannel& channel, DeviceFiles& files, const std::string& error);
  void AddToIndex(DeviceChannel& channel, DeviceFiles& files, const IndexEntry& entry);
  void RetryIndex(DeviceChannel& channel, DeviceFiles& files);
  void RetryIndexes();
  void RecoverPartials();
  void ApplyRetention();
  std::string FolderOf(const std::string& device) const;

  const std::string outputDir_;
  LogFn log_;
  FolderFilter owns_;
  const Clocks clocks_;
  SegmentCatalog catalog_;  // writer thread only, after Start
  std::atomic<uint64_t> totalClosedBytes_{0};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  RetentionConfig retention_;
  std::vector<std::shared_ptr<DeviceChannel>> channels_;
  // Writer thread only.
  std::map<const DeviceChannel*, std::unique_ptr<DeviceFiles>> files_;
  std::thread thread_;
};

}  // namespace netsession::recorder
