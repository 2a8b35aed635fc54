// The writer: records reach the file only whole, and a failed write leaves the file at its
// last whole record so that writing goes on once space returns.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "recording/reader.h"
#include "recording_files.h"

namespace recording_test {
namespace {

namespace layout = rec::layout;

size_t RecordCount(const std::string& path) {
  std::string error;
  const std::unique_ptr<rec::Reader> reader = rec::Reader::Open(path, &error);
  EXPECT_NE(reader, nullptr) << error;
  if (!reader) return 0;
  size_t count = 0;
  rec::Record record;
  rec::ReadStatus status;
  while ((status = reader->Next(record)) == rec::ReadStatus::kRecord) ++count;
  EXPECT_EQ(status, rec::ReadStatus::kEnd) << reader->error();
  return count;
}

TEST(WriterTest, BuffersUntilFlushAndCountsWhatReachedTheFile) {
  const std::string path = TempPath("writer_buffer.nsrec");
  std::string error;
  const std::unique_ptr<rec::Writer> writer = rec::Writer::Create(path, SampleHeader(), &error);
  ASSERT_NE(writer, nullptr) << error;
  const uint64_t headerBytes = writer->fileBytes();
  EXPECT_EQ(std::filesystem::file_size(path), headerBytes) << "the header is written at once";

  const Bytes small = VideoMessage(1, 100);
  ASSERT_TRUE(writer->Append({1, small}));
  EXPECT_EQ(std::filesystem::file_size(path), headerBytes);
  EXPECT_EQ(writer->records(), 0u);
  ASSERT_TRUE(writer->Flush());
  EXPECT_EQ(writer->records(), 1u);
  EXPECT_EQ(writer->fileBytes(), headerBytes + layout::kRecordOverhead + small.size());
  EXPECT_EQ(std::filesystem::file_size(path), writer->fileBytes());

  // A record larger than the buffer's threshold goes out with its Append.
  const Bytes large = VideoMessage(2, rec::Writer::kFlushBytes);
  ASSERT_TRUE(writer->Append({2, large}));
  EXPECT_EQ(writer->records(), 2u);
  EXPECT_EQ(std::filesystem::file_size(path), writer->fileBytes());
  ASSERT_TRUE(writer->Close()) << writer->error();
  EXPECT_EQ(RecordCount(path), 2u);
  std::filesystem::remove(path);
}

TEST(WriterTest, RefusesMessagesOfImpossibleLengthAndRecordsAfterClose) {
  const std::string path = TempPath("writer_refuses.nsrec");
  std::string error;
  const std::unique_ptr<rec::Writer> writer = rec::Writer::Create(path, SampleHeader(), &error);
  ASSERT_NE(writer, nullptr) << error;
  EXPECT_FALSE(writer->Append({1, Bytes(15, 0)}));
  EXPECT_NE(writer->error().find("impossible message length 15"), std::string::npos);
  EXPECT_FALSE(writer->Append({1, Bytes(layout::kMaxMessageLength + 1, 0)}));
  ASSERT_TRUE(writer->Close());
  EXPECT_FALSE(writer->Append({1, VideoMessage(1, 10)}));
  EXPECT_NE(writer->error().find("closed"), std::string::npos) << writer->error();
  EXPECT_EQ(RecordCount(path), 0u);
  std::filesystem::remove(path);
}

TEST(WriterTest, CannotCreateInAMissingFolder) {
  std::string error;
  EXPECT_EQ(rec::Writer::Create(TempPath("missing") + "/x.nsrec", SampleHeader(), &error), nullptr);
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// In a child process, whose file size limit stands in for a full disk: the flush that does
// not fit fails, the file keeps only whole records, and writing resumes once the limit is
// lifted.
int WriteThroughAFullDisk(const std::string& path, uint64_t* fullAt) {
  std::signal(SIGXFSZ, SIG_IGN);
  std::string error;
  const std::unique_ptr<rec::Writer> writer = rec::Writer::Create(path, SampleHeader(), &error);
  if (!writer || !writer->Append({1, VideoMessage(1, 1000)}) || !writer->Flush()) return 10;
  *fullAt = writer->fileBytes() + 1500;  // room for part of the next two records
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlim_t original = limit.rlim_cur;
  limit.rlim_cur = *fullAt;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
  writer->Append({2, VideoMessage(1, 1000)});
  writer->Append({3, VideoMessage(1, 1000)});
  if (writer->Flush()) return 12;
  if (writer->errorNumber() != EFBIG || writer->droppedRecords() != 2) return 13;
  if (writer->fileBytes() >= *fullAt) return 14;
  limit.rlim_cur = original;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 15;
  if (!writer->Append({4, VideoMessage(2, 1000)}) || !writer->Close()) return 16;
  return writer->records() == 2 ? 0 : 17;
}

TEST(WriterTest, AFailedWriteLeavesOnlyWholeRecordsAndWritingResumes) {
  const std::string path = TempPath("writer_full.nsrec");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint64_t fullAt = 0;
    _exit(WriteThroughAFullDisk(path, &fullAt));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(RecordCount(path), 2u) << "the first record and the one after the disk had room";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace recording_test
