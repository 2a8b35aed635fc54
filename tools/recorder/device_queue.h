// One device's queue to the disk, on its loop thread: segment openings and closings, and each
// message copied once into the device's current block, which goes to the writer when full,
// when the segment ends or when it is old enough (see WriteLane).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "write_channel.h"
#include "write_lane.h"

namespace netsession::recorder {

class DeviceQueue {
 public:
  DeviceQueue(WriteLane& lane, const std::string& device, uint64_t capacityBytes);
  // Hands over what it holds; the writer closes the device's segment and forgets it.
  ~DeviceQueue();
  DeviceQueue(const DeviceQueue&) = delete;
  DeviceQueue& operator=(const DeviceQueue&) = delete;

  void Open(int64_t receivedMicros, std::shared_ptr<const recording::Header> header);
  // False (nothing queued) when the device's queue or the shared budget has no room.
  bool Append(int64_t receivedMicros, uint64_t steadyMicros, std::span<const uint8_t> message,
              bool video);
  void Close();
  void HandOverIfOlder(uint64_t steadyMicros);

  const WriterStatus& status() const { return channel_->status; }

 private:
  void HandOver();
  void PushCommand(WriteCommand::Kind kind);

  WriteLane& lane_;
  std::shared_ptr<DeviceChannel> channel_;
  std::unique_ptr<RecordBlock> block_;  // being filled; null until the first message
};

}  // namespace netsession::recorder
