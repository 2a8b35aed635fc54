/*
 * Builds a block of equal-sized video messages once and renumbers them in place for each round.
 * The constructor lays down headers and payload pattern; Prepare then writes the sequence, group
 * and frame fields, and must run before size() is anything but 0.
 */
#include "blast_batch.h"

#include <algorithm>

#include "payloads.h"
#include "wire/format.h"

namespace devsim {

namespace format = netsession::format;
namespace wire = netsession::wire;

namespace {
// Big enough that one send() moves a lot, small enough for many blasting connections.
constexpr size_t kBatchBytes = 256 * 1024;
}  // namespace

BlastBatch::BlastBatch(const Profile& profile, const Streams& streams, const Blast& blast,
                       const StatusBytes& status)
    : framesPerGroup_(streams.framesPerGroup),
      headerLength_(format::kVideoMinHeaderLength + streams.videoExtraHeaderSize),
      payloadSize_(blast.payloadSize) {
  messageSize_ = VideoMessageSize(payloadSize_, streams.videoExtraHeaderSize);
  // Messages of 1,000 bytes give a capacity of 262. One larger than the whole batch size still
  // gets a capacity of 1.
  capacity_ = static_cast<uint32_t>(std::max<size_t>(1, kBatchBytes / messageSize_));
  bytes_.reserve(capacity_ * messageSize_);
  VideoFrame frame;
  frame.status = status;
  frame.payloadSize = payloadSize_;
  frame.extraHeaderSize = streams.videoExtraHeaderSize;
  for (uint32_t i = 0; i < capacity_; ++i) {
    AppendVideo(bytes_, profile, frame);
    // The message must be appended first, since the pattern overwrites payload bytes already in
    // the batch.
    FillBlastPattern(bytes_.data() + i * messageSize_ + headerLength_, payloadSize_);
  }
}

void BlastBatch::Prepare(uint32_t firstSequence, uint32_t count) {
  prepared_ = std::min(count, capacity_);
  for (size_t i = 0; i < prepared_; ++i) {
    uint8_t* message = bytes_.data() + i * messageSize_;
    const uint32_t sequence = firstSequence + static_cast<uint32_t>(i);
    // With 25 frames per group, sequence 25 opens group 2 with frame byte 1, and 26 stays in group
    // 2 with frame byte 0.
    wire::Put32(message + format::kVideoOffValueA, sequence);
    wire::Put32(message + format::kVideoOffGroupId, sequence / framesPerGroup_ + 1);
    message[format::kVideoOffFrameByte] = sequence % framesPerGroup_ == 0 ? 1 : 0;
    SetBlastSequence(message + headerLength_, payloadSize_, sequence);
  }
}

}  // namespace devsim
