/*
 * Drives the storage with device queues and reads back what reaches the disk: messages are
 * appended to a queue, its lane hands over their blocks once a turn ends, and closed segments are
 * checked against the index and the queue's status. The tests pass in the clock values themselves,
 * so a late time given to EndTurn stands in for real waiting. Writing goes on beside the test
 * thread, so a test waits for a status to change, or stops the storage, before it relies on the
 * files. Until the storage is started, appended messages keep their share of the budget.
 */
#include "storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "device_queue.h"
#include "messages.h"
#include "recording/reader.h"
#include "recording/record.h"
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

// The tests give Open the same time as the header it comes with, so a segment's creation time and
// its opening agree.
std::shared_ptr<const recording::Header> Header(int64_t micros) {
  auto header = std::make_shared<recording::Header>();
  header->deviceName = "cam";
  header->host = "127.0.0.1";
  header->createdMicros = micros;
  return header;
}

// Later than any block's age limit: the lane hands every block over.
constexpr uint64_t kLater = 3600000000;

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
    // The loop above ends on any status other than a record, damage included. Asking once more
    // tells a proper end from a torn or corrupt one, which would otherwise look like a shorter
    // segment.
    EXPECT_EQ(reader->Next(record), recording::ReadStatus::kEnd) << reader->error();
  }
  return messages;
}

class DiskWriterTest : public ::testing::Test {
 protected:
  // Polls for up to five seconds. The condition is evaluated again for the result, so it must have
  // no side effects and must stay true once it holds.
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
  // May be called from a writing thread while the test reads the log, hence the lock. It captures
  // the fixture, which outlives the storage local to each test.
  LogFn log = [this](std::string_view line) {
    std::lock_guard lock(logMutex_);
    log_.emplace_back(line);
  };
};

TEST_F(DiskWriterTest, WritesAClosedSegmentAndItsIndexLine) {
  Storage storage(folder_.path(), {}, 64 << 20, 1, log);
  storage.Start();
  auto queue = std::make_unique<DeviceQueue>(storage.lane(0), "cam", 1 << 20);
  std::vector<std::vector<uint8_t>> sent;
  queue->Open(1000, Header(1000));
  for (uint32_t frame = 0; frame < 30; ++frame) {
    // Frames 0 to 24 fall in group 7 and 25 to 29 in group 8, which are the first and last groups
    // expected in the index line.
    sent.push_back(VideoMessage(frame, 7 + frame / 25));
    ASSERT_TRUE(queue->Append(1000 + frame, 0, sent.back(), true));
  }
  storage.lane(0).EndTurn(kLater);
  ASSERT_TRUE(WaitFor([&] { return queue->status().framesWritten == 30; }));
  const std::string name = queue->status().segment();
  EXPECT_TRUE(fs::exists(folder_ / "cam/" + name + ".partial"));
  queue->Close();
  // The checks below do not wait, so they depend on the queued close being carried out by the time
  // Stop returns.
  storage.Stop();

  EXPECT_FALSE(fs::exists(folder_ / "cam/" + name + ".partial"));
  EXPECT_EQ(ReadMessages(folder_ / "cam/" + name), sent);
  const auto index = ReadIndex(folder_ / "cam/index.jsonl");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0],
            (IndexEntry{name, 1000, 1029, 7, 8, 30, fs::file_size(folder_ / "cam/" + name)}));
  EXPECT_EQ(queue->status().closedBytes, index[0].bytes);
  EXPECT_EQ(storage.TotalClosedBytes(), index[0].bytes);
}

// A device's queue holds at most its own capacity, and all devices together at most the
// budget; blocks written give their room back.
TEST_F(DiskWriterTest, RefusesMessagesBeyondTheDeviceQueueAndTheSharedBudget) {
  const auto message = VideoMessage(0, 1);
  // The division rounds down because a record is not split between blocks; what is left at the end
  // of a block stays unused.
  const size_t perBlock = kBlockBytes / recording::RecordSize(message.size());
  Storage storage(folder_.path(), {}, 3 * kBlockBytes, 1, log);
  DeviceQueue small(storage.lane(0), "small", 2 * kBlockBytes);
  DeviceQueue large(storage.lane(0), "large", 64 * kBlockBytes);
  // Counts the messages taken before the first refusal. The limit of 1000 ends the loop if a queue
  // never refuses. The storage has not been started for the first two fills, so no room comes back
  // while they run.
  auto fill = [&](DeviceQueue& queue) {
    size_t accepted = 0;
    while (accepted < 1000 && queue.Append(1, 0, message, true)) ++accepted;
    return accepted;
  };
  EXPECT_EQ(fill(small), 2 * perBlock);  // its own capacity
  EXPECT_EQ(fill(large), perBlock);      // what the budget has left
  EXPECT_EQ(storage.budget().used(), 3 * kBlockBytes);

  storage.Start();
  storage.lane(0).EndTurn(kLater);
  ASSERT_TRUE(WaitFor([&] { return storage.budget().used() == 0; }));
  // Dropped messages must release their blocks just as written ones do, or the budget would never
  // have returned to zero above.
  EXPECT_EQ(small.status().framesDropped, 2 * perBlock);  // no segment was open
  EXPECT_EQ(fill(large), 3 * perBlock);                   // the whole budget, given back
}

// However slowly a device fills its block, what it sent reaches the file within a second, so
// that a crash loses at most that much.
TEST_F(DiskWriterTest, AHalfEmptyBlockReachesTheFileOnceItIsOld) {
  Storage storage(folder_.path(), {}, 64 << 20, 1, log);
  storage.Start();
  DeviceQueue queue(storage.lane(0), "cam", 1 << 20);
  queue.Open(1, Header(1));
  ASSERT_TRUE(queue.Append(1, 1000000, VideoMessage(0, 1), true));
  // The message arrived at 1000000, so this turn ends one microsecond after its block passes the
  // age limit.
  storage.lane(0).EndTurn(1000000 + WriteLane::kMaxBlockAgeMicros + 1);
  EXPECT_TRUE(WaitFor([&] { return queue.status().framesWritten == 1; }));
  // A block can pass the age limit just after one sweep and wait for the next, so the sum of both
  // intervals has to stay within the second.
  EXPECT_GT(WriteLane::kMaxBlockAgeMicros + WriteLane::kSweepIntervalMicros, 0u);
  EXPECT_LE(WriteLane::kMaxBlockAgeMicros + WriteLane::kSweepIntervalMicros, 1000000u);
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
  // Taken before the tail is added, so that comparing it with the recovered file shows that
  // exactly the extra 20 bytes were cut off.
  const auto whole = fs::file_size(partial);
  std::ofstream(partial, std::ios::app | std::ios::binary) << std::string(20, '\x01');
  std::ofstream(folder_ / "cam/junk.nsrec.partial") << "not a recording";

  Storage storage(folder_.path(), {}, 64 << 20, 1, log);
  storage.Start();
  storage.Stop();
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
  // Recovered segments count towards the total, while the junk file adds nothing.
  EXPECT_EQ(storage.TotalClosedBytes(), whole);
}

// A full disk closes the open segment with its whole records, marks the device and logs one
// line; once there is room a new segment opens and the error clears.
TEST_F(DiskWriterTest, ADiskFullClosesTheSegmentWholeAndRecordingResumes) {
  test::SmallDisk disk;
  RecordProperty("small_disk", disk.kind());
  Storage storage(disk.path(), {}, 64 << 20, 1, log);
  storage.Start();
  auto queue = std::make_unique<DeviceQueue>(storage.lane(0), "cam", 64 << 20);
  const WriterStatus& status = queue->status();
  queue->Open(1, Header(1));
  for (uint32_t frame = 0; frame < 5; ++frame) {
    queue->Append(10 + frame, 0, VideoMessage(frame, 1), true);
  }
  storage.lane(0).EndTurn(kLater);
  // These five frames must be on disk before it is filled; the lower bound on the first index
  // entry rests on that.
  ASSERT_TRUE(WaitFor([&] { return status.framesWritten == 5; }));
  disk.Fill();
  // These 395 messages carry about 6.3 MB of payload, far below the 64 MiB of both the queue and
  // the budget, so none should be refused and each ends up written or dropped.
  for (uint32_t frame = 5; frame < 400; ++frame) {
    queue->Append(10 + frame, 0, VideoMessage(frame, 1, 16000), true);
  }
  storage.lane(0).EndTurn(2 * kLater);
  ASSERT_TRUE(WaitFor([&] { return status.failures > 0; })) << disk.kind();
  EXPECT_NE(status.error().find(std::strerror(disk.fullError())), std::string::npos)
      << status.error();
  // Room is given back only after the failed segment has closed, so the next Open starts a second
  // one.
  ASSERT_TRUE(WaitFor([&] { return status.segment().empty(); }));
  disk.Free();

  queue->Open(1000000, Header(1000000));
  queue->Append(1000001, 0, VideoMessage(500, 2), true);
  queue->Close();
  storage.lane(0).EndTurn(3 * kLater);
  ASSERT_TRUE(WaitFor([&] { return status.segmentsClosed == 2; }));
  EXPECT_EQ(status.error(), "");
  // 5 small frames, 395 large ones and the one sent after the disk was freed make 401.
  EXPECT_EQ(status.framesWritten + status.framesDropped, 401u);
  const auto index = ReadIndex(disk.path() + "/cam/index.jsonl");
  ASSERT_EQ(index.size(), 2u) << disk.kind();
  uint64_t frames = 0;
  for (const auto& entry : index) {
    EXPECT_EQ(ReadMessages(disk.path() + "/cam/" + entry.file).size(), entry.frames);
    frames += entry.frames;
  }
  EXPECT_EQ(frames, status.framesWritten);
  // Some of the large frames may still have fitted before the error, so only a minimum is known.
  EXPECT_GE(index[0].frames, 5u);
  storage.Stop();
  size_t errorLines = 0;
  for (const auto& line : Log()) errorLines += line.find("cannot record") != std::string::npos;
  EXPECT_EQ(errorLines, 1u) << ::testing::PrintToString(Log());
}

}  // namespace
}  // namespace netsession::recorder
