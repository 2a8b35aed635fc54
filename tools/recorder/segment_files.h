// The segment life cycle of each device a writer serves: a segment is written as
// NAME.partial, renamed to NAME when it closes and handed to the index keeper. A disk error
// (disk full, a read-only folder) closes the device's open segment with the whole records it
// holds, logs one line and marks the device, which then pauses and tries a new segment at a
// later group start; nothing written before is touched. The writer's thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "index_keeper.h"
#include "log.h"
#include "recording/summary.h"
#include "segment_closing.h"
#include "write_channel.h"

namespace netsession::recording {
class Writer;
}

namespace netsession::recorder {

class SegmentFiles {
 public:
  SegmentFiles(std::string outputDir, IndexKeeper& index, LogFn log);
  ~SegmentFiles();
  SegmentFiles(const SegmentFiles&) = delete;
  SegmentFiles& operator=(const SegmentFiles&) = delete;

  void Open(const std::shared_ptr<DeviceChannel>& channel, int64_t receivedMicros,
            const recording::Header& header);
  // Seals the block's records and writes them in one call.
  void Write(const std::shared_ptr<DeviceChannel>& channel, RecordBlock& block);
  void Close(const std::shared_ptr<DeviceChannel>& channel);
  // Closes the device's segment and forgets the device.
  void Forget(const std::shared_ptr<DeviceChannel>& channel);
  // Closes every open segment, starting every file's writes before waiting for the first, so
  // that a stop with many devices does not wait for one disk write after another.
  void CloseAll();

 private:
  struct DeviceFiles;

  DeviceFiles& FilesOf(const std::shared_ptr<DeviceChannel>& channel);
  void Close(DeviceFiles& files);
  void Fail(DeviceFiles& files, const std::string& error);
  std::string FolderOf(const DeviceChannel& channel) const;

  const std::string outputDir_;
  IndexKeeper& index_;
  LogFn log_;
  std::map<const DeviceChannel*, std::unique_ptr<DeviceFiles>> files_;
};

}  // namespace netsession::recorder
