/*
 * Turns one device's segment openings, messages and closings into commands for the write lane.
 * Messages gather in block_, and HandOver pushes that block as one command. Open, Close and the
 * destructor hand over first, so that records are queued ahead of the command that ends their
 * segment.
 */
#include "device_queue.h"

#include "recording/record.h"

namespace netsession::recorder {

DeviceQueue::DeviceQueue(WriteLane& lane, const std::string& device, uint64_t capacityBytes)
    : lane_(lane), channel_(lane.Attach(device, capacityBytes)) {
  lane_.Track(*this);
}

// The detach goes last because the writer forgets the channel when it executes it.
DeviceQueue::~DeviceQueue() {
  lane_.Untrack(*this);
  HandOver();
  PushCommand(WriteCommand::Kind::kDetach);
}

void DeviceQueue::Open(int64_t receivedMicros, std::shared_ptr<const recording::Header> header) {
  HandOver();
  WriteCommand open;
  open.kind = WriteCommand::Kind::kOpen;
  open.channel = channel_;
  open.receivedMicros = receivedMicros;
  open.header = std::move(header);
  lane_.Push(std::move(open));
}

bool DeviceQueue::Append(int64_t receivedMicros, uint64_t steadyMicros,
                         std::span<const uint8_t> message, bool video) {
  const size_t size = recording::RecordSize(message.size());
  // A record is never split: if the block has too little room, it goes as it is and another is
  // taken.
  if (block_ && block_->room() < size) HandOver();
  if (!block_) {
    block_ = lane_.TakeBlock(*channel_, size);
    if (!block_) return false;
  }
  block_->Add(receivedMicros, steadyMicros, message, video);
  return true;
}

void DeviceQueue::Close() {
  HandOver();
  PushCommand(WriteCommand::Kind::kClose);
}

// The argument is a cut-off time, not an age: at 5000000, a block whose first message came at
// 4900000 goes, one begun at 5000000 stays.
void DeviceQueue::HandOverIfOlder(uint64_t steadyMicros) {
  if (block_ && !block_->empty() && block_->firstSteadyMicros() < steadyMicros) HandOver();
}

// An empty block stays: it is reserved already and serves the next message.
void DeviceQueue::HandOver() {
  if (!block_ || block_->empty()) return;
  WriteCommand records;
  records.kind = WriteCommand::Kind::kRecords;
  records.channel = channel_;
  // The move leaves block_ null, so the next Append takes a new block.
  records.block = std::move(block_);
  lane_.Push(std::move(records));
}

void DeviceQueue::PushCommand(WriteCommand::Kind kind) {
  WriteCommand command;
  command.kind = kind;
  command.channel = channel_;
  if (kind == WriteCommand::Kind::kDetach && block_) {
    command.block = std::move(block_);  // empty: the writer gives its reservation back
  }
  lane_.Push(std::move(command));
}

}  // namespace netsession::recorder
