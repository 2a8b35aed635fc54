/*
 * Appends records to a block and keeps the two byte counts, the device's and the shared budget's,
 * that limit how many blocks may wait.
 */
#include "write_channel.h"

#include "recording/record.h"

namespace netsession::recorder {

void RecordBlock::Add(int64_t receivedMicros, uint64_t steadyMicros,
                      std::span<const uint8_t> message, bool video) {
  // Clear leaves the old time, so the first record after it must set it anew.
  if (records_ == 0) firstSteadyMicros_ = steadyMicros;
  recording::PlaceRecord(bytes_.get() + size_, {receivedMicros, message});
  size_ += recording::RecordSize(message.size());
  ++records_;
  if (video) ++videoFrames_;
}

bool DeviceChannel::Reserve(uint64_t bytes) {
  // Only Release can change the count meanwhile, and it lowers it, so a stale reading may refuse a
  // block but not exceed the capacity.
  if (queuedBytes.load(std::memory_order_relaxed) + bytes > capacityBytes) return false;
  if (!budget.TryTake(bytes)) return false;
  queuedBytes.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void DeviceChannel::Release(uint64_t bytes) {
  queuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
  budget.Give(bytes);
}

}  // namespace netsession::recorder
