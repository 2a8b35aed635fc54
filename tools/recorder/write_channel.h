// What passes from the group's thread to the writer thread for one device: segment openings,
// messages and closings, in order, in a queue bounded by bytes; and what the writer reports
// back. The group's thread never waits for the disk: a message that finds the queue full is
// not queued, and the device drops whole frames until its next group start.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording/header.h"

namespace netsession::recorder {

struct WriteCommand {
  enum class Kind : uint8_t { kOpen, kMessage, kClose };
  Kind kind = Kind::kMessage;
  int64_t receivedMicros = 0;  // kOpen: the time of the segment's first message
  bool video = false;
  std::vector<uint8_t> message;                     // kMessage
  std::shared_ptr<const recording::Header> header;  // kOpen
};

// The writer's side of a device, as the status page shows it. Strings behind a lock; counts
// are atomics, written by the writer only.
class WriterStatus {
 public:
  void SetSegment(const std::string& name) {
    std::lock_guard lock(mutex_);
    segment_ = name;
  }
  void SetError(const std::string& error) {
    std::lock_guard lock(mutex_);
    error_ = error;
  }
  std::string segment() const {
    std::lock_guard lock(mutex_);
    return segment_;
  }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

  std::atomic<uint64_t> framesWritten{0};
  std::atomic<uint64_t> framesDropped{0};  // by the disk: written records it refused
  std::atomic<uint64_t> bytesWritten{0};
  std::atomic<uint64_t> segmentsClosed{0};
  std::atomic<uint64_t> closedBytes{0};  // the device's closed segments, as the index says
  std::atomic<uint64_t> openBytes{0};    // the segment being written
  std::atomic<uint64_t> failures{0};     // each one abandons the open segment

 private:
  mutable std::mutex mutex_;
  std::string segment_;  // the segment being written, empty when none
  std::string error_;    // the last disk error, empty once writing works again
};

struct DeviceChannel {
  DeviceChannel(std::string deviceName, uint64_t capacity)
      : device(std::move(deviceName)), capacityBytes(capacity) {}

  const std::string device;
  const uint64_t capacityBytes;
  WriterStatus status;

  // Guarded by the writer's lock.
  std::deque<WriteCommand> queue;
  uint64_t queuedBytes = 0;
  bool detached = false;  // the device is gone: close and forget once the queue is empty
};

}  // namespace netsession::recorder
