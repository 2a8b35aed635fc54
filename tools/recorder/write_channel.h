// What passes from a loop thread to its writer thread for one device: segment openings,
// blocks of records and closings, in order; and what the writer reports back. A loop thread
// copies each message into its device's current block and hands over whole blocks once per
// loop turn, so the hand-off costs no lock, wake-up or allocation per message. Blocks count
// against the device's `queue_bytes` and against the budget all devices share; a message that
// finds no room is not queued, and the device drops whole frames until its next group start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "guarded_mutex.h"
#include "recording/header.h"
#include "recording/writer.h"

namespace netsession::recorder {

// The size of a block, and so of most writes: large enough that a write costs little beside
// the copy, small enough that a device's block in progress stays a small part of its memory.
inline constexpr size_t kBlockBytes = recording::Writer::kFlushBytes;

// What the queues of every device of the recorder may hold together.
class QueueBudget {
 public:
  explicit QueueBudget(uint64_t limitBytes) : limit_(limitBytes) {}

  bool TryTake(uint64_t bytes) {
    const uint64_t limit = limit_.load(std::memory_order_relaxed);
    uint64_t used = used_.load(std::memory_order_relaxed);
    do {
      if (used + bytes > limit) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }
  void Give(uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
  // A reload: blocks taken stay until written; new ones see the new limit.
  void SetLimit(uint64_t limitBytes) { limit_.store(limitBytes, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> limit_;
  std::atomic<uint64_t> used_{0};
};

// Whole records of one segment of one device, their checksums not yet written: the loop
// thread places them, the writer seals and writes them in one call.
class RecordBlock {
 public:
  explicit RecordBlock(size_t capacity) : bytes_(new uint8_t[capacity]), capacity_(capacity) {}

  size_t room() const { return capacity_ - size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return records_ == 0; }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  uint32_t records() const { return records_; }
  uint32_t videoFrames() const { return videoFrames_; }
  uint64_t firstSteadyMicros() const { return firstSteadyMicros_; }

  // The record must fit in room().
  void Add(int64_t receivedMicros, uint64_t steadyMicros, std::span<const uint8_t> message,
           bool video);
  void Clear() { size_ = records_ = videoFrames_ = 0; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_;
  size_t size_ = 0;
  uint32_t records_ = 0;
  uint32_t videoFrames_ = 0;
  uint64_t firstSteadyMicros_ = 0;  // when its first record came: the crash window counts
};

// The writer's side of a device, as the status page shows it. Strings behind a lock; counts
// are atomics, written by the writer only.
class WriterStatus {
 public:
  void SetSegment(const std::string& name) {
    GuardedLock lock(mutex_);
    segment_ = name;
  }
  void SetError(const std::string& error) {
    GuardedLock lock(mutex_);
    error_ = error;
  }
  std::string segment() const {
    GuardedLock lock(mutex_);
    return segment_;
  }
  std::string error() const {
    GuardedLock lock(mutex_);
    return error_;
  }
  // Into strings the caller keeps, so that a snapshot reuses their storage.
  void CopyTexts(std::string& segment, std::string& error) const {
    GuardedLock lock(mutex_);
    segment.assign(segment_);
    error.assign(error_);
  }

  std::atomic<uint64_t> framesWritten{0};
  std::atomic<uint64_t> framesDropped{0};  // by the disk: written records it refused
  std::atomic<uint64_t> bytesWritten{0};
  std::atomic<uint64_t> segmentsClosed{0};
  std::atomic<uint64_t> closedBytes{0};  // the device's closed segments, as the index says
  std::atomic<uint64_t> openBytes{0};    // the segment being written
  std::atomic<uint64_t> failures{0};     // each one abandons the open segment

 private:
  mutable GuardedMutex mutex_;
  std::string segment_ GUARDED_BY(mutex_);  // the segment being written, empty when none
  std::string error_ GUARDED_BY(mutex_);    // the last disk error, empty once writing works
};

struct DeviceChannel {
  DeviceChannel(std::string deviceName, uint64_t capacity, QueueBudget& sharedBudget)
      : device(std::move(deviceName)), capacityBytes(capacity), budget(sharedBudget) {}

  // Loop thread: room for a block of `bytes` in the device's queue and in the budget.
  bool Reserve(uint64_t bytes);
  // Writer thread: a reserved block is written.
  void Release(uint64_t bytes);

  const std::string device;
  const uint64_t capacityBytes;
  QueueBudget& budget;
  WriterStatus status;
  std::atomic<uint64_t> queuedBytes{0};  // the capacity of its blocks not yet written
};

struct WriteCommand {
  enum class Kind : uint8_t { kOpen, kRecords, kClose, kDetach };
  Kind kind = Kind::kRecords;
  std::shared_ptr<DeviceChannel> channel;
  int64_t receivedMicros = 0;                       // kOpen: the segment's first message's
  std::shared_ptr<const recording::Header> header;  // kOpen
  std::unique_ptr<RecordBlock> block;               // kRecords
};

}  // namespace netsession::recorder
