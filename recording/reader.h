// Reads a recording: the header when opened, then one record per Next call. A file that ends
// inside a record (a writer stopped mid-write) is told apart from one whose bytes are wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "recording/header.h"
#include "recording/record.h"

namespace netsession::recording {

enum class ReadStatus {
  kRecord,   // `record` holds the next record
  kEnd,      // the file ends after the last whole record
  kTorn,     // the file ends inside a record: the tail of an interrupted write
  kCorrupt,  // a record whose length, checksum or message is wrong
  kReadError,
};

class Reader {
 public:
  // Opens `path` and reads its header. Null (with `error`) when the file cannot be read or
  // is no recording this reader understands: a raw message file of an older `--record`, a
  // newer format version, a bad magic or a header cut short.
  static std::unique_ptr<Reader> Open(const std::string& path, std::string* error);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Header& header() const { return header_; }
  uint32_t headerLength() const { return headerLength_; }

  // The next record; its message stays valid until the next call. After any other status,
  // error() says what was found and where, and every later call returns the same status.
  ReadStatus Next(Record& record);
  // The end of the header and every whole record read so far.
  uint64_t wholeBytes() const { return wholeBytes_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  Reader(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  bool ReadHeader(std::string* error);
  ReadStatus Stop(ReadStatus status, const std::string& why);

  std::FILE* file_;
  std::string path_;
  Header header_;
  uint32_t headerLength_ = 0;
  uint64_t wholeBytes_ = 0;
  std::vector<uint8_t> buffer_;
  ReadStatus stopped_ = ReadStatus::kRecord;
  std::string error_;
};

}  // namespace netsession::recording
