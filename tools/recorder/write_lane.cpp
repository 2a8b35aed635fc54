/*
 * Collects a loop turn's commands and passes them to the writer in one call, reusing spare blocks
 * where it can.
 */
#include "write_lane.h"

#include <algorithm>

#include "device_queue.h"
#include "disk_writer.h"

namespace netsession::recorder {

std::shared_ptr<DeviceChannel> WriteLane::Attach(const std::string& device,
                                                 uint64_t capacityBytes) {
  return std::make_shared<DeviceChannel>(device, capacityBytes, budget_);
}

std::unique_ptr<RecordBlock> WriteLane::TakeBlock(DeviceChannel& channel, size_t recordBytes) {
  // A record larger than kBlockBytes gets a block of just its own size, which is charged in full
  // and never taken from the spares.
  const size_t capacity = std::max(kBlockBytes, recordBytes);
  if (!channel.Reserve(capacity)) return nullptr;
  if (capacity == kBlockBytes && !spare_.empty()) {
    auto block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }
  return std::make_unique<RecordBlock>(capacity);
}

void WriteLane::Submit() {
  if (!outbox_.empty()) writer_.Submit(outbox_, spare_);
}

void WriteLane::EndTurn(uint64_t steadyMicros) {
  // At 2,000,000 the sweep asks for blocks begun before about 1,500,000 and sets the next sweep to
  // 2,250,000, so a slow block can wait some 750,000 microseconds.
  if (steadyMicros >= nextSweepMicros_) {
    nextSweepMicros_ = steadyMicros + kSweepIntervalMicros;
    const uint64_t oldest =
        steadyMicros > kMaxBlockAgeMicros ? steadyMicros - kMaxBlockAgeMicros : 0;
    for (DeviceQueue* queue : queues_) queue->HandOverIfOlder(oldest);
  }
  Submit();
}

void WriteLane::Untrack(DeviceQueue& queue) {
  const auto found = std::find(queues_.begin(), queues_.end(), &queue);
  // An unknown queue is ignored. Otherwise the last entry takes its place, which changes the
  // sweep's order but moves nothing else.
  if (found == queues_.end()) return;
  *found = queues_.back();
  queues_.pop_back();
}

}  // namespace netsession::recorder
