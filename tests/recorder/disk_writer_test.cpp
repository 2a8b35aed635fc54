#include "disk_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "messages.h"
#include "recording/reader.h"
#include "recording/writer.h"
#include "scratch_folder.h"
#include "segment_index.h"
#include "small_disk.h"

namespace netsession::recorder {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> VideoMessage(uint32_t frame, uint32_t group, uint32_t payload = 4000) {
  devsim::Bytes out;
  devsim::VideoFrame video;
  video.frameNumber = frame;
  video.groupId = group;
  video.payloadSize = payload;
  devsim::AppendVideo(out, devsim::Profile{}, video);
  return out;
}

WriteCommand Open(int64_t micros) {
  WriteCommand command;
  command.kind = WriteCommand::Kind::kOpen;
  command.receivedMicros = micros;
  auto header = std::make_shared<recording::Header>();
  header->deviceName = "cam";
  header->host = "127.0.0.1";
  header->createdMicros = micros;
  command.header = header;
  return command;
}

WriteCommand Message(int64_t micros, std::vector<uint8_t> message) {
  WriteCommand command;
  command.receivedMicros = micros;
  command.video = true;
  command.message = std::move(message);
  return command;
}

WriteCommand Close() {
  WriteCommand command;
  command.kind = WriteCommand::Kind::kClose;
  return command;
}

// Every message of a closed segment, in order.
std::vector<std::vector<uint8_t>> ReadMessages(const std::string& path) {
  std::string error;
  auto reader = recording::Reader::Open(path, &error);
  EXPECT_TRUE(reader) << error;
  std::vector<std::vector<uint8_t>> messages;
  recording::Record record;
  while (reader && reader->Next(record) == recording::ReadStatus::kRecord) {
    messages.emplace_back(record.message.begin(), record.message.end());
  }
  if (reader) {
    EXPECT_EQ(reader->Next(record), recording::ReadStatus::kEnd) << reader->error();
  }
  return messages;
}

class DiskWriterTest : public ::testing::Test {
 protected:
  template <typename Predicate>
  static bool WaitFor(Predicate holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!holds() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return holds();
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  test::ScratchFolder folder_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  LogFn log = [this](std::string_view line) {
    std::lock_guard lock(logMutex_);
    log_.emplace_back(line);
  };
};

TEST_F(DiskWriterTest, WritesAClosedSegmentAndItsIndexLine) {
  DiskWriter writer(folder_.path(), {}, log);
  writer.Start();
  auto channel = writer.Attach("cam", 1 << 20);
  std::vector<std::vector<uint8_t>> sent;
  ASSERT_TRUE(writer.Push(*channel, Open(1000)));
  for (uint32_t frame = 0; frame < 30; ++frame) {
    sent.push_back(VideoMessage(frame, 7 + frame / 25));
    ASSERT_TRUE(writer.Push(*channel, Message(1000 + frame, sent.back())));
  }
  ASSERT_TRUE(WaitFor([&] { return !channel->status.segment().empty(); }));
  const std::string name = channel->status.segment();
  EXPECT_TRUE(fs::exists(folder_ / "cam/" + name + ".partial"));
  writer.Push(*channel, Close());
  writer.Stop();

  EXPECT_FALSE(fs::exists(folder_ / "cam/" + name + ".partial"));
  EXPECT_EQ(ReadMessages(folder_ / "cam/" + name), sent);
  const auto index = ReadIndex(folder_ / "cam/index.jsonl");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0],
            (IndexEntry{name, 1000, 1029, 7, 8, 30, fs::file_size(folder_ / "cam/" + name)}));
  EXPECT_EQ(channel->status.framesWritten, 30u);
  EXPECT_EQ(channel->status.closedBytes, index[0].bytes);
}

// The queue holds at most its capacity of messages; openings and closings always fit.
TEST_F(DiskWriterTest, RefusesMessagesBeyondTheQueueCapacity) {
  DiskWriter writer(folder_.path(), {}, log);
  auto channel = writer.Attach("cam", 10000);  // the thread is not started: nothing drains
  EXPECT_TRUE(writer.Push(*channel, Open(1)));
  EXPECT_TRUE(writer.Push(*channel, Message(2, VideoMessage(0, 1))));
  EXPECT_TRUE(writer.Push(*channel, Message(3, VideoMessage(1, 1))));
  EXPECT_FALSE(writer.Push(*channel, Message(4, VideoMessage(2, 1))));
  EXPECT_TRUE(writer.Push(*channel, Close()));
}

// A writer killed mid-record leaves NAME.partial with a torn tail: the next start keeps its
// whole records, renames it and indexes it; a file with no whole header is left alone.
TEST_F(DiskWriterTest, RecoversPartialFilesAtStart) {
  fs::create_directories(folder_ / "cam");
  const std::string partial = folder_ / "cam/20261224T000000.000000Z.nsrec.partial";
  {
    std::string error;
    recording::Header header;
    header.deviceName = "cam";
    auto file = recording::Writer::Create(partial, header, &error);
    ASSERT_TRUE(file) << error;
    for (uint32_t frame = 0; frame < 5; ++frame) {
      const auto message = VideoMessage(frame, 3);
      ASSERT_TRUE(file->Append({100 + frame, message}));
    }
    ASSERT_TRUE(file->Close());
  }
  const auto whole = fs::file_size(partial);
  std::ofstream(partial, std::ios::app | std::ios::binary) << std::string(20, '\x01');
  std::ofstream(folder_ / "cam/junk.nsrec.partial") << "not a recording";

  DiskWriter writer(folder_.path(), {}, log);
  writer.Start();
  writer.Stop();
  const std::string closed = folder_ / "cam/20261224T000000.000000Z.nsrec";
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(fs::file_size(closed), whole);
  EXPECT_EQ(ReadMessages(closed).size(), 5u);
  const auto index = ReadIndex(folder_ / "cam/index.jsonl");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].frames, 5u);
  EXPECT_EQ(index[0].firstMicros, 100);
  EXPECT_EQ(index[0].lastMicros, 104);
  EXPECT_TRUE(fs::exists(folder_ / "cam/junk.nsrec.partial"));
  EXPECT_EQ(writer.TotalClosedBytes(), whole);
}

// A full disk closes the open segment with its whole records, marks the device and logs one
// line; once there is room a new segment opens and the error clears.
TEST_F(DiskWriterTest, ADiskFullClosesTheSegmentWholeAndRecordingResumes) {
  test::SmallDisk disk;
  RecordProperty("small_disk", disk.kind());
  DiskWriter writer(disk.path(), {}, log);
  writer.Start();
  auto channel = writer.Attach("cam", 64 << 20);
  writer.Push(*channel, Open(1));
  for (uint32_t frame = 0; frame < 5; ++frame) {
    writer.Push(*channel, Message(10 + frame, VideoMessage(frame, 1)));
  }
  ASSERT_TRUE(WaitFor([&] { return channel->status.framesWritten == 5; }));
  disk.Fill();
  for (uint32_t frame = 5; frame < 400; ++frame) {
    writer.Push(*channel, Message(10 + frame, VideoMessage(frame, 1, 16000)));
  }
  ASSERT_TRUE(WaitFor([&] { return channel->status.failures > 0; })) << disk.kind();
  EXPECT_NE(channel->status.error().find(std::strerror(disk.fullError())), std::string::npos)
      << channel->status.error();
  ASSERT_TRUE(WaitFor([&] { return channel->status.segment().empty(); }));
  disk.Free();

  writer.Push(*channel, Open(1000000));
  writer.Push(*channel, Message(1000001, VideoMessage(500, 2)));
  writer.Push(*channel, Close());
  ASSERT_TRUE(WaitFor([&] { return channel->status.segmentsClosed == 2; }));
  EXPECT_EQ(channel->status.error(), "");
  EXPECT_EQ(channel->status.framesWritten + channel->status.framesDropped, 401u);
  const auto index = ReadIndex(disk.path() + "/cam/index.jsonl");
  ASSERT_EQ(index.size(), 2u) << disk.kind();
  uint64_t frames = 0;
  for (const auto& entry : index) {
    EXPECT_EQ(ReadMessages(disk.path() + "/cam/" + entry.file).size(), entry.frames);
    frames += entry.frames;
  }
  EXPECT_EQ(frames, channel->status.framesWritten);
  EXPECT_GE(index[0].frames, 5u);
  writer.Stop();
  size_t errorLines = 0;
  for (const auto& line : Log()) errorLines += line.find("cannot record") != std::string::npos;
  EXPECT_EQ(errorLines, 1u) << ::testing::PrintToString(Log());
}

}  // namespace
}  // namespace netsession::recorder
