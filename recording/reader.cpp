/*
 * Reads a recording front to back through one reused buffer. Open yields a reader only after the
 * header decodes, which leaves the file at the first record for Next. Each record is read as a
 * head, which gives the message length, and then the rest, and is checked whole before it is
 * handed out. The first failure is final: Stop stores it and later calls repeat it.
 */
#include "recording/reader.h"

#include <cerrno>
#include <cstring>

namespace netsession::recording {

using namespace layout;

std::unique_ptr<Reader> Reader::Open(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Reader> reader(new Reader(file, path));
  // On failure the reader's destructor closes the file.
  if (!reader->ReadHeader(error)) return nullptr;
  return reader;
}

Reader::~Reader() {
  std::fclose(file_);
}

// Reads as much of the header as the decoder asks for, in at most two steps.
bool Reader::ReadHeader(std::string* error) {
  buffer_.resize(kMinHeaderLength);
  size_t have = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  HeaderResult result = DecodeHeader({buffer_.data(), have});
  // A first read that came up short means the file has no more to give, so asking again would be
  // pointless.
  if (result.status == HeaderStatus::kShort && have == buffer_.size()) {
    buffer_.resize(result.length);
    have += std::fread(buffer_.data() + have, 1, buffer_.size() - have, file_);
    result = DecodeHeader({buffer_.data(), have});
  }
  if (result.status != HeaderStatus::kWhole) {
    *error = path_ + ": " + result.error;
    return false;
  }
  header_ = std::move(result.header);
  headerLength_ = result.length;
  wholeBytes_ = result.length;
  return true;
}

ReadStatus Reader::Next(Record& record) {
  if (stopped_ != ReadStatus::kRecord) return stopped_;
  buffer_.resize(kRecordHeadSize);
  const size_t headBytes = std::fread(buffer_.data(), 1, kRecordHeadSize, file_);
  // Only an end exactly between two records is a clean one; even one stray byte counts as torn.
  if (headBytes == 0 && std::feof(file_)) return ReadStatus::kEnd;
  if (headBytes < kRecordHeadSize) {
    return Stop(ReadStatus::kTorn, "the file ends inside a record's head");
  }
  const RecordHead head = DecodeRecordHead(buffer_.data());
  // Must pass before the length sizes the buffer below.
  const std::string lengthProblem = CheckMessageLength(head.messageLength);
  if (!lengthProblem.empty()) return Stop(ReadStatus::kCorrupt, lengthProblem);

  const size_t rest = head.messageLength + kRecordTrailerSize;
  buffer_.resize(kRecordHeadSize + rest);
  if (std::fread(buffer_.data() + kRecordHeadSize, 1, rest, file_) < rest) {
    return Stop(ReadStatus::kTorn, "the file ends inside a record of " +
                                       std::to_string(head.messageLength) + " message bytes");
  }
  const std::string recordProblem = CheckWholeRecord(buffer_.data(), head.messageLength);
  if (!recordProblem.empty()) return Stop(ReadStatus::kCorrupt, recordProblem);

  record.receivedMicros = head.receivedMicros;
  // Points into buffer_, so the next call to Next overwrites it; copy the message to keep it
  // longer.
  record.message = {buffer_.data() + kRecOffMessage, head.messageLength};
  // Moves on only past a good record, so an error names the byte where the failing record starts:
  // with a 200-byte header, a bad first record is reported at byte 200.
  wholeBytes_ += kRecordOverhead + head.messageLength;
  return ReadStatus::kRecord;
}

ReadStatus Reader::Stop(ReadStatus status, const std::string& why) {
  // A short read may be a device error rather than the file's end, and then replaces the caller's
  // status and reason.
  const bool failedRead = std::ferror(file_) != 0;
  error_ =
      path_ + ": " + (failedRead ? "cannot read" : why) + " at byte " + std::to_string(wholeBytes_);
  stopped_ = failedRead ? ReadStatus::kReadError : status;
  return stopped_;
}

}  // namespace netsession::recording
