#include "segment_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "recording/record.h"
#include "recording/writer.h"
#include "segment_names.h"

namespace netsession::recorder {

namespace fs = std::filesystem;

struct SegmentFiles::DeviceFiles {
  std::shared_ptr<DeviceChannel> channel;
  std::unique_ptr<recording::Writer> writer;
  std::string name;  // the closed segment's file name
  recording::Summary summary;
  uint64_t appendedFrames = 0;  // frames written to this segment's file
  bool failed = false;          // writes are refused until the next opening
  uint64_t writebackFrom = 0;   // the file's size when its writing out was last started
};

namespace {

constexpr uint64_t kWritebackBytes = 256 * 1024;

// Writes each record's checksum and sums up what the block holds.
recording::Summary Seal(RecordBlock& block) {
  recording::Summary summary;
  uint8_t* record = block.data();
  uint8_t* const end = record + block.size();
  while (record < end) {
    const recording::RecordHead head = recording::DecodeRecordHead(record);
    recording::SealRecord(record, head.messageLength);
    summary.Add(
        {head.receivedMicros, {record + recording::layout::kRecOffMessage, head.messageLength}});
    record += recording::RecordSize(head.messageLength);
  }
  return summary;
}

}  // namespace

SegmentFiles::SegmentFiles(std::string outputDir, IndexKeeper& index, LogFn log)
    : outputDir_(std::move(outputDir)), index_(index), log_(std::move(log)) {}

SegmentFiles::~SegmentFiles() = default;

std::string SegmentFiles::FolderOf(const DeviceChannel& channel) const {
  return outputDir_ + "/" + channel.device;
}

SegmentFiles::DeviceFiles& SegmentFiles::FilesOf(const std::shared_ptr<DeviceChannel>& channel) {
  auto& slot = files_[channel.get()];
  if (!slot) {
    slot = std::make_unique<DeviceFiles>();
    slot->channel = channel;
    index_.Track(channel);
  }
  return *slot;
}

void SegmentFiles::Open(const std::shared_ptr<DeviceChannel>& channel, int64_t receivedMicros,
                        const recording::Header& header) {
  DeviceFiles& files = FilesOf(channel);
  Close(files);
  const std::string folder = FolderOf(*channel);
  std::error_code madeError;
  fs::create_directories(folder, madeError);
  std::string name;
  for (int attempt = 0; name.empty() || fs::exists(folder + "/" + name) ||
                        fs::exists(folder + "/" + name + kPartialSuffix);
       ++attempt) {
    name = SegmentFileName(receivedMicros, attempt);
  }
  std::string error;
  auto writer = recording::Writer::Create(folder + "/" + name + kPartialSuffix, header, &error);
  if (!writer) {
    if (madeError) error = "cannot create " + folder + ": " + madeError.message();
    Fail(files, error);
    return;
  }
  if (files.failed) log_("device " + channel->device + ": recording again, in " + name);
  files.failed = false;
  files.writer = std::move(writer);
  files.name = name;
  files.summary = {};
  files.appendedFrames = 0;
  files.writebackFrom = 0;
  channel->status.SetError("");
  channel->status.SetSegment(name);
  channel->status.openBytes = files.writer->fileBytes();
}

void SegmentFiles::Write(const std::shared_ptr<DeviceChannel>& channel, RecordBlock& block) {
  DeviceFiles& files = FilesOf(channel);
  WriterStatus& status = channel->status;
  if (!files.writer) {
    status.framesDropped += block.videoFrames();
    return;
  }
  const recording::Summary added = Seal(block);
  if (!files.writer->WriteRecords(block.data(), block.size(), block.records())) {
    status.framesDropped += block.videoFrames();
    Fail(files, files.writer->error());
    return;
  }
  files.summary.Append(added);
  files.appendedFrames += added.videoFrames;
  status.bytesWritten += added.messageBytes;
  status.framesWritten += added.videoFrames;
  status.openBytes = files.writer->fileBytes();
  // Keeps what the system has yet to write small, so that a stop, which waits for it, is short.
  if (files.writer->fileBytes() >= files.writebackFrom + kWritebackBytes) {
    files.writer->StartSync();
    files.writebackFrom = files.writer->fileBytes();
  }
}

void SegmentFiles::Close(const std::shared_ptr<DeviceChannel>& channel) {
  const auto found = files_.find(channel.get());
  if (found != files_.end()) Close(*found->second);
}

void SegmentFiles::Forget(const std::shared_ptr<DeviceChannel>& channel) {
  const auto found = files_.find(channel.get());
  if (found == files_.end()) return;
  Close(*found->second);
  index_.Untrack(channel);
  files_.erase(found);
}

void SegmentFiles::CloseAll() {
  for (auto& [channel, files] : files_) Close(*files);
}

// Ends the open segment: one whose writes all succeeded goes to the index keeper, its data
// already on its way to the disk; after a failed write the records that reached the file are
// counted again here, from the file, which the writer has cut back to its last whole record.
void SegmentFiles::Close(DeviceFiles& files) {
  if (!files.writer) return;
  DeviceChannel& channel = *files.channel;
  auto writer = std::move(files.writer);
  const bool failed = files.failed || !writer->StartSync();
  ClosingSegment closing{files.channel, std::move(writer), FolderOf(channel),
                         files.name,    files.summary,     files.appendedFrames,
                         failed};
  channel.status.SetSegment("");
  channel.status.openBytes = 0;
  if (!closing.failed) {
    index_.Finish(std::move(closing));
  } else if (const auto entry = FinishSegment(closing, log_)) {
    index_.Add(channel.device, *entry);
  }
}

void SegmentFiles::Fail(DeviceFiles& files, const std::string& error) {
  DeviceChannel& channel = *files.channel;
  if (!files.failed || channel.status.error() != error) {
    log_("device " + channel.device + ": cannot record: " + error +
         "; the session stays online and recording resumes when the disk takes data again");
  }
  channel.status.SetError(error);
  ++channel.status.failures;
  files.failed = true;
  Close(files);
}

}  // namespace netsession::recorder
