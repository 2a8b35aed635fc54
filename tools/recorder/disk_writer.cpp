#include "disk_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "folder_entries.h"
#include "recording/recovery.h"
#include "recording/summary.h"
#include "recording/wall_clock.h"
#include "recording/writer.h"
#include "segment_names.h"

namespace netsession::recorder {

namespace fs = std::filesystem;

struct DiskWriter::DeviceFiles {
  std::unique_ptr<recording::Writer> writer;
  std::string name;  // the closed segment's file name
  recording::Summary summary;
  uint64_t appendedFrames = 0;        // frames handed to the writer for this segment
  bool failed = false;                // writes are refused until the next opening
  std::vector<IndexEntry> unindexed;  // closed, but the index could not take them yet
};

namespace {

constexpr auto kRetentionInterval = std::chrono::seconds(1);

uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

IndexEntry EntryOf(const std::string& name, const recording::Summary& summary, uint64_t bytes) {
  return {name,
          summary.firstMicros,
          summary.lastMicros,
          summary.firstGroupId,
          summary.lastGroupId,
          summary.videoFrames,
          bytes};
}

}  // namespace

DiskWriter::DiskWriter(std::string outputDir, RetentionConfig retention, LogFn log,
                       FolderFilter owns, Clocks clocks)
    : outputDir_(std::move(outputDir)),
      log_(std::move(log)),
      owns_(owns ? std::move(owns) : [](const std::string&) { return true; }),
      clocks_(std::move(clocks)),
      catalog_(outputDir_, log_),
      retention_(retention) {}

DiskWriter::~DiskWriter() {
  Stop();
}

std::string DiskWriter::FolderOf(const std::string& device) const {
  return outputDir_ + "/" + device;
}

void DiskWriter::Start() {
  catalog_.Load(owns_);
  RecoverPartials();
  totalClosedBytes_ = catalog_.TotalBytes();
  thread_ = std::thread([this] {
    try {
      Run();
    } catch (const std::exception& error) {
      log_(std::string("the writer thread stopped: ") + error.what() + "; nothing more is written");
    }
  });
}

void DiskWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<DeviceChannel> DiskWriter::Attach(const std::string& device,
                                                  uint64_t capacityBytes) {
  auto channel = std::make_shared<DeviceChannel>(device, capacityBytes);
  std::lock_guard lock(mutex_);
  channels_.push_back(channel);
  return channel;
}

void DiskWriter::Detach(const std::shared_ptr<DeviceChannel>& channel) {
  {
    std::lock_guard lock(mutex_);
    channel->detached = true;
  }
  wake_.notify_all();
}

bool DiskWriter::Push(DeviceChannel& channel, WriteCommand command) {
  {
    std::lock_guard lock(mutex_);
    const uint64_t size = command.message.size();
    if (command.kind == WriteCommand::Kind::kMessage &&
        channel.queuedBytes + size > channel.capacityBytes) {
      return false;
    }
    channel.queuedBytes += size;
    channel.queue.push_back(std::move(command));
  }
  wake_.notify_one();
  return true;
}

void DiskWriter::SetRetention(const RetentionConfig& retention) {
  std::lock_guard lock(mutex_);
  retention_ = retention;
}

void DiskWriter::Run() {
  auto nextRetention = std::chrono::steady_clock::now();
  for (;;) {
    struct Batch {
      std::shared_ptr<DeviceChannel> channel;
      std::deque<WriteCommand> commands;
      uint64_t bytes = 0;
    };
    std::vector<Batch> batches;
    std::vector<std::shared_ptr<DeviceChannel>> gone;
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      auto hasWork = [this] {
        if (stopping_) return true;
        for (const auto& channel : channels_) {
          if (!channel->queue.empty() || channel->detached) return true;
        }
        return false;
      };
      wake_.wait_until(lock, nextRetention, hasWork);
      for (auto it = channels_.begin(); it != channels_.end();) {
        auto& channel = *it;
        if (!channel->queue.empty()) {
          batches.push_back({channel, std::move(channel->queue), channel->queuedBytes});
          channel->queue.clear();
        } else if (channel->detached && channel->queuedBytes == 0) {
          gone.push_back(channel);
          it = channels_.erase(it);
          continue;
        }
        ++it;
      }
      stop = stopping_ && batches.empty();
    }
    for (auto& batch : batches) {
      WriteBatchContained(*batch.channel, batch.commands);
      std::lock_guard lock(mutex_);
      batch.channel->queuedBytes -= batch.bytes;
    }
    for (auto& channel : gone) {
      auto found = files_.find(channel.get());
      if (found == files_.end()) continue;
      Close(*channel, *found->second);
      RetryIndex(*channel, *found->second);
      for (const auto& entry : found->second->unindexed) {
        log_("device " + channel->device + ": " + entry.file +
             " stays on disk without its index line");
      }
      files_.erase(found);
    }
    if (std::chrono::steady_clock::now() >= nextRetention || stop) {
      RetryIndexes();
      ApplyRetention();
      nextRetention = std::chrono::steady_clock::now() + kRetentionInterval;
    }
    if (stop) break;
  }
  std::lock_guard lock(mutex_);
  for (auto& channel : channels_) {
    auto found = files_.find(channel.get());
    if (found != files_.end()) Close(*channel, *found->second);
  }
  files_.clear();
}

// An exception from one device's files (memory, the file system library) pauses that device
// as a disk error does; the other devices and the thread go on.
void DiskWriter::WriteBatchContained(DeviceChannel& channel, std::deque<WriteCommand>& batch) {
  try {
    WriteBatch(channel, batch);
    return;
  } catch (const std::exception& error) {
    const std::string what = std::string("unexpected failure: ") + error.what();
    auto& slot = files_[&channel];
    if (!slot) slot = std::make_unique<DeviceFiles>();
    DeviceFiles& files = *slot;
    files.writer.reset();
    channel.status.SetSegment("");
    channel.status.openBytes = 0;
    FailSegment(channel, files, what);
  }
}

void DiskWriter::WriteBatch(DeviceChannel& channel, std::deque<WriteCommand>& batch) {
  auto& slot = files_[&channel];
  if (!slot) {
    slot = std::make_unique<DeviceFiles>();
    channel.status.closedBytes = catalog_.DeviceBytes(channel.device);
  }
  DeviceFiles& files = *slot;
  RetryIndex(channel, files);
  for (const auto& command : batch) {
    switch (command.kind) {
      case WriteCommand::Kind::kOpen:
        Open(channel, files, command);
        break;
      case WriteCommand::Kind::kMessage:
        Write(channel, files, command);
        break;
      case WriteCommand::Kind::kClose:
        Close(channel, files);
        break;
    }
  }
  // Each batch reaches the file before the next one is taken, so a killed process loses
  // only what was still queued.
  if (files.writer && !files.writer->Flush()) FailSegment(channel, files, files.writer->error());
  if (files.writer) channel.status.openBytes = files.writer->fileBytes();
}

void DiskWriter::Open(DeviceChannel& channel, DeviceFiles& files, const WriteCommand& command) {
  Close(channel, files);
  const std::string folder = FolderOf(channel.device);
  std::error_code madeError;
  fs::create_directories(folder, madeError);
  if (!IsFolder(folder)) {
    FailSegment(channel, files,
                "cannot create " + folder + ": " +
                    (madeError ? madeError.message() : "it is not a folder"));
    return;
  }
  std::string name;
  for (int attempt = 0; name.empty() || PathTaken(folder + "/" + name) ||
                        PathTaken(folder + "/" + name + kPartialSuffix);
       ++attempt) {
    name = SegmentFileName(command.receivedMicros, attempt);
  }
  std::string error;
  auto writer =
      recording::Writer::Create(folder + "/" + name + kPartialSuffix, *command.header, &error);
  if (!writer) {
    FailSegment(channel, files, error);
    return;
  }
  if (files.failed) log_("device " + channel.device + ": recording again, in " + name);
  files.failed = false;
  files.writer = std::move(writer);
  files.name = name;
  files.summary = {};
  files.appendedFrames = 0;
  channel.status.SetError("");
  channel.status.SetSegment(name);
}

void DiskWriter::Write(DeviceChannel& channel, DeviceFiles& files, const WriteCommand& command) {
  if (!files.writer) {
    if (command.video) ++channel.status.framesDropped;
    return;
  }
  const recording::Record record{command.receivedMicros, command.message};
  if (!files.writer->Append(record)) {
    if (command.video) ++channel.status.framesDropped;
    FailSegment(channel, files, files.writer->error());
    return;
  }
  files.summary.Add(record);
  channel.status.bytesWritten += command.message.size();
  if (command.video) {
    ++files.appendedFrames;
    ++channel.status.framesWritten;
  }
}

// Ends the open segment. After a failed write the records that reached the file are counted
// again from the file itself, which the writer has cut back to its last whole record.
void DiskWriter::Close(DeviceChannel& channel, DeviceFiles& files) {
  if (!files.writer) return;
  const std::string folder = FolderOf(channel.device);
  const std::string partial = folder + "/" + files.name + kPartialSuffix;
  const bool trusted = !files.failed && files.writer->Close();
  files.writer.reset();
  channel.status.SetSegment("");
  channel.status.openBytes = 0;
  recording::Summary summary = files.summary;
  if (!trusted) summary = recording::RecoverFile(partial).summary;
  const uint64_t lost = files.appendedFrames - std::min(files.appendedFrames, summary.videoFrames);
  channel.status.framesWritten -= lost;
  channel.status.framesDropped += lost;
  if (summary.records == 0) {
    ::unlink(partial.c_str());
    return;
  }
  const std::string closed = folder + "/" + files.name;
  if (::rename(partial.c_str(), closed.c_str()) != 0) {
    log_("device " + channel.device + ": cannot rename " + partial + ": " + std::strerror(errno) +
         "; it is recovered at the next start");
    return;
  }
  AddToIndex(channel, files, EntryOf(files.name, summary, FileSize(closed)));
}

void DiskWriter::FailSegment(DeviceChannel& channel, DeviceFiles& files, const std::string& error) {
  if (!files.failed || channel.status.error() != error) {
    log_("device " + channel.device + ": cannot record: " + error +
         "; the session stays online and recording resumes when the disk takes data again");
  }
  channel.status.SetError(error);
  ++channel.status.failures;
  files.failed = true;
  Close(channel, files);
}

void DiskWriter::AddToIndex(DeviceChannel& channel, DeviceFiles& files, const IndexEntry& entry) {
  catalog_.Add(channel.device, entry, clocks_.steadyMicros());
  ++channel.status.segmentsClosed;
  channel.status.closedBytes = catalog_.DeviceBytes(channel.device);
  totalClosedBytes_ = catalog_.TotalBytes();
  files.unindexed.push_back(entry);
  RetryIndex(channel, files);
}

void DiskWriter::RetryIndex(DeviceChannel& channel, DeviceFiles& files) {
  const std::string path = FolderOf(channel.device) + "/" + kIndexFileName;
  while (!files.unindexed.empty()) {
    std::string error;
    if (!AppendIndexLine(path, files.unindexed.front(), &error)) {
      if (channel.status.error() != error) log_("device " + channel.device + ": " + error);
      channel.status.SetError(error);
      return;
    }
    files.unindexed.erase(files.unindexed.begin());
  }
}

void DiskWriter::RetryIndexes() {
  std::vector<std::shared_ptr<DeviceChannel>> channels;
  {
    std::lock_guard lock(mutex_);
    channels = channels_;
  }
  for (const auto& channel : channels) {
    const auto found = files_.find(channel.get());
    if (found != files_.end()) RetryIndex(*channel, *found->second);
  }
}

void DiskWriter::RecoverPartials() {
  std::string error;
  for (const auto& device : FolderEntries(outputDir_, &error)) {
    const std::string folder = FolderOf(device);
    if (!owns_(device) || !IsFolder(folder)) continue;
    for (const auto& name : FolderEntries(folder, &error)) {
      if (!IsPartialName(name)) continue;
      const std::string path = folder + "/" + name;
      const recording::Recovery recovery = recording::RecoverFile(path);
      if (!recovery.recovered) {
        log_("cannot recover " + path + ": " + recovery.error + "; left as it is");
        continue;
      }
      if (recovery.summary.records == 0) {
        log_("recovered " + path + ": no whole record; deleted");
        ::unlink(path.c_str());
        continue;
      }
      const std::string closedName = ClosedName(name);
      const std::string closed = folder + "/" + closedName;
      if (::rename(path.c_str(), closed.c_str()) != 0) {
        log_("cannot rename " + path + ": " + std::strerror(errno));
        continue;
      }
      log_("recovered " + path + ": kept " + std::to_string(recovery.summary.records) +
           " records, cut " + std::to_string(recovery.cutBytes) + " bytes");
      const IndexEntry entry = EntryOf(closedName, recovery.summary, recovery.keptBytes);
      catalog_.Add(device, entry);
      std::string indexError;
      if (!AppendIndexLine(folder + "/" + kIndexFileName, entry, &indexError)) {
        log_(indexError);
      }
    }
  }
}

void DiskWriter::ApplyRetention() {
  RetentionConfig retention;
  {
    std::lock_guard lock(mutex_);
    retention = retention_;
  }
  if (catalog_.ApplyRetention(retention, clocks_.wallMicros(), clocks_.steadyMicros()) == 0) {
    return;
  }
  totalClosedBytes_ = catalog_.TotalBytes();
  std::lock_guard lock(mutex_);
  for (auto& channel : channels_) {
    channel->status.closedBytes = catalog_.DeviceBytes(channel->device);
  }
}

}  // namespace netsession::recorder
