// Writes a recording: the header at creation, then records appended in a buffer that Flush
// hands to the file. The file only ever grows by whole records: when a write fails (disk
// full, for one), the file is cut back to its last whole record and the buffered records are
// dropped and counted, so writing can go on once the cause is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/header.h"
#include "recording/record.h"

namespace netsession::recording {

class Writer {
 public:
  // Creates `path`, replacing any file there, and writes the header to it. Null (with
  // `error`) when the file cannot be created or the header not written.
  static std::unique_ptr<Writer> Create(const std::string& path, const Header& header,
                                        std::string* error);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Buffers one record and flushes once the buffer holds kFlushBytes or more. The message
  // must be 16 to 1,048,576 bytes long; false (nothing buffered) otherwise or when the flush
  // fails.
  bool Append(const Record& record);
  // Writes `size` bytes holding `records` whole encoded records in one call, after whatever
  // is buffered; false as Flush.
  bool WriteRecords(const uint8_t* bytes, size_t size, uint64_t records);
  // Writes the buffered records. false when that failed: see the class comment.
  bool Flush();
  // Flush, then asks the system to put the file's data on the disk.
  bool Sync();
  // Flush, then has the system start writing the file's data out without waiting, so that a
  // later Sync of many files waits for their writes together rather than one after another.
  bool StartSync();
  // Flush, Sync and close; the writer takes no more records.
  bool Close();

  // Why the last failing call failed, and its error number (0 when it had none).
  const std::string& error() const { return error_; }
  int errorNumber() const { return errorNumber_; }
  // Bytes and records in the file, and records dropped by failed writes.
  uint64_t fileBytes() const { return fileBytes_; }
  uint64_t records() const { return records_; }
  uint64_t droppedRecords() const { return droppedRecords_; }
  const std::string& path() const { return path_; }

  static constexpr size_t kFlushBytes = 64 * 1024;

 private:
  Writer(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
  bool Fail(const std::string& what, int number);
  bool WriteAll(const uint8_t* bytes, size_t size);

  int descriptor_;
  std::string path_;
  std::vector<uint8_t> buffer_;
  uint64_t bufferedRecords_ = 0;
  uint64_t fileBytes_ = 0;
  uint64_t records_ = 0;
  uint64_t droppedRecords_ = 0;
  std::string error_;
  int errorNumber_ = 0;
};

}  // namespace netsession::recording
