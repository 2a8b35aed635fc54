/*
 * Runs the queued write commands on one thread, in the order they arrive. Submit adds them to
 * inbox_ and takes back emptied blocks from returned_, while Run swaps the whole inbox out and
 * executes it without the mutex, so a submitter never waits for the disk. Blocks travel in a
 * circle: Recycle puts them in written_, Run moves them to returned_, and Submit passes them on.
 */
#include "disk_writer.h"

#include <pthread.h>

namespace netsession::recorder {

DiskWriter::DiskWriter(std::string outputDir, IndexKeeper& index, LogFn log)
    : segments_(std::move(outputDir), index, std::move(log)) {}

DiskWriter::~DiskWriter() {
  Stop();
}

void DiskWriter::Start() {
  thread_ = std::thread([this] { Run(); });
  ::pthread_setname_np(thread_.native_handle(), "ns-writer");  // as top -H shows it
}

void DiskWriter::Stop() {
  {
    GuardedLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A second call, such as the destructor's after an explicit Stop, finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

void DiskWriter::Submit(std::vector<WriteCommand>& commands,
                        std::vector<std::unique_ptr<RecordBlock>>& spare) {
  bool wake = false;
  {
    GuardedLock lock(mutex_);
    if (inbox_.empty()) {
      inbox_.swap(commands);
    } else {
      for (auto& command : commands) inbox_.push_back(std::move(command));
    }
    while (!returned_.empty() && spare.size() < kSpareBlocks) {
      spare.push_back(std::move(returned_.back()));
      returned_.pop_back();
    }
    // Read under the lock and acted on after it; a busy writer looks at the inbox again before it
    // waits.
    wake = idle_;
  }
  commands.clear();
  if (wake) wake_.notify_one();
}

void DiskWriter::Run() {
  std::vector<WriteCommand> work;
  for (;;) {
    bool stop = false;
    {
      GuardedLock lock(mutex_);
      for (auto& block : written_) {
        if (returned_.size() >= kSpareBlocks) break;
        returned_.push_back(std::move(block));
      }
      while (inbox_.empty() && !stopping_) {
        idle_ = true;
        lock.Wait(wake_);
      }
      idle_ = false;
      work.swap(inbox_);
      // Stopping waits for an empty batch: with three commands queued, this pass runs them and the
      // next one ends.
      stop = stopping_ && work.empty();
    }
    // Blocks beyond the spare limit are freed here, outside the lock.
    written_.clear();
    for (auto& command : work) Execute(command);
    work.clear();
    if (stop) break;
  }
  segments_.CloseAll();
}

void DiskWriter::Execute(WriteCommand& command) {
  switch (command.kind) {
    case WriteCommand::Kind::kOpen:
      segments_.Open(command.channel, command.receivedMicros, *command.header);
      break;
    case WriteCommand::Kind::kRecords:
      segments_.Write(command.channel, *command.block);
      break;
    case WriteCommand::Kind::kClose:
      segments_.Close(command.channel);
      break;
    case WriteCommand::Kind::kDetach:
      segments_.Forget(command.channel);
      break;
  }
  // Tests the block, not the kind, because a detach may carry one too.
  if (command.block) Recycle(std::move(command.block), *command.channel);
}

void DiskWriter::Recycle(std::unique_ptr<RecordBlock> block, DeviceChannel& channel) {
  // Gives back the whole capacity, however little of the block was filled.
  channel.Release(block->capacity());
  if (block->capacity() != kBlockBytes) return;  // a block for one large message goes
  block->Clear();
  written_.push_back(std::move(block));
}

}  // namespace netsession::recorder
