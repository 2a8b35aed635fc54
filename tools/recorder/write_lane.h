// A loop thread's side of its writer: the devices' blocks and commands gathered during one
// loop turn and handed to the writer together, with one lock and at most one wake-up, and the
// spare blocks the writer hands back so that steady recording allocates nothing. Loop thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "write_channel.h"

namespace netsession::recorder {

class DeviceQueue;
class DiskWriter;

class WriteLane {
 public:
  WriteLane(DiskWriter& writer, QueueBudget& budget) : writer_(writer), budget_(budget) {}
  WriteLane(const WriteLane&) = delete;
  WriteLane& operator=(const WriteLane&) = delete;

  std::shared_ptr<DeviceChannel> Attach(const std::string& device, uint64_t capacityBytes);
  // An empty block with room for a record of `recordBytes`, counted against the device's
  // queue and the shared budget; null when either is full.
  std::unique_ptr<RecordBlock> TakeBlock(DeviceChannel& channel, size_t recordBytes);
  void Push(WriteCommand command) { outbox_.push_back(std::move(command)); }
  // Hands everything pushed since the last call to the writer.
  void Submit();
  // The end of a loop turn: Submit, after handing over, a few times a second, the blocks
  // whose first record is older than kMaxBlockAgeMicros, so that a crash loses at most about
  // a second of recording however slowly a device fills its block.
  void EndTurn(uint64_t steadyMicros);

  void Track(DeviceQueue& queue) { queues_.push_back(&queue); }
  void Untrack(DeviceQueue& queue);

  static constexpr uint64_t kMaxBlockAgeMicros = 500000;
  static constexpr uint64_t kSweepIntervalMicros = 250000;

 private:
  DiskWriter& writer_;
  QueueBudget& budget_;
  std::vector<WriteCommand> outbox_;
  std::vector<std::unique_ptr<RecordBlock>> spare_;
  std::vector<DeviceQueue*> queues_;
  uint64_t nextSweepMicros_ = 0;
};

}  // namespace netsession::recorder
