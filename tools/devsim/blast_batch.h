// A connection's batch of prebuilt blast messages. The bytes are built once; each round
// rewrites only the numbers that differ from message to message, then goes out in large
// writes straight from the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devsim.h"
#include "messages.h"

namespace devsim {

// Sizes must have passed ValidateOptions: a payload of at least 8 bytes, groups of at least
// one frame.
class BlastBatch {
 public:
  BlastBatch(const Profile& profile, const Streams& streams, const Blast& blast,
             const StatusBytes& status);

  // Prepares messages `firstSequence` onwards, at most capacity() of them.
  void Prepare(uint32_t firstSequence, uint32_t count);

  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return prepared_ * messageSize_; }
  size_t messageSize() const { return messageSize_; }
  uint32_t capacity() const { return capacity_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t messageSize_ = 0;
  uint32_t capacity_ = 0;
  uint32_t framesPerGroup_ = 0;
  uint32_t headerLength_ = 0;
  uint32_t payloadSize_ = 0;
  size_t prepared_ = 0;
};

}  // namespace devsim
