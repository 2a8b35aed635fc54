/*
 * Appends encoded records to a file through a memory buffer. fileBytes_ marks the end of the last
 * successful write and is the offset of the next one; it advances only once a whole block has
 * landed, so a failed block is later overwritten from the same place. Sync, StartSync,
 * WriteRecords and Close all flush first, which keeps records in order.
 */
#include "recording/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace netsession::recording {

std::unique_ptr<Writer> Writer::Create(const std::string& path, const Header& header,
                                       std::string* error) {
  const std::vector<uint8_t> headerBytes = EncodeHeader(header, error);
  if (headerBytes.empty()) return nullptr;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<Writer> writer(new Writer(descriptor, path));
  // fileBytes_ is still 0 here, which puts the header at the start of the file.
  if (!writer->WriteAll(headerBytes.data(), headerBytes.size())) {
    *error = writer->error();
    return nullptr;
  }
  writer->fileBytes_ = headerBytes.size();
  return writer;
}

Writer::~Writer() {
  // A failure here goes unreported; call Close to learn of it.
  if (descriptor_ >= 0) Close();
}

bool Writer::Append(const Record& record) {
  // The size is capped before narrowing to 32 bits. Otherwise a message of 2^32 + 16 bytes would
  // pass as 16; capped, it is one over the limit and fails.
  const std::string lengthProblem = CheckMessageLength(static_cast<uint32_t>(
      std::min<size_t>(record.message.size(), layout::kMaxMessageLength + 1)));
  if (!lengthProblem.empty()) return Fail(lengthProblem, 0);
  if (descriptor_ < 0) return Fail(path_ + " is closed", 0);
  EncodeRecord(record, buffer_);
  ++bufferedRecords_;
  // When this flush fails, the new record is dropped together with the others in the buffer.
  return buffer_.size() < kFlushBytes || Flush();
}

bool Writer::WriteRecords(const uint8_t* bytes, size_t size, uint64_t records) {
  if (descriptor_ < 0) return Fail(path_ + " is closed", 0);
  if (!Flush()) {
    // Flush has counted its own losses; these records were never tried but are lost as well.
    droppedRecords_ += records;
    return false;
  }
  if (!WriteAll(bytes, size)) {
    droppedRecords_ += records;
    return false;
  }
  fileBytes_ += size;
  records_ += records;
  return true;
}

bool Writer::Flush() {
  if (buffer_.empty()) return true;
  const bool written = WriteAll(buffer_.data(), buffer_.size());
  if (written) {
    fileBytes_ += buffer_.size();
    records_ += bufferedRecords_;
  } else {
    droppedRecords_ += bufferedRecords_;
  }
  // Emptied on failure too, so each buffered record is counted once, as written or as dropped.
  buffer_.clear();
  bufferedRecords_ = 0;
  return written;
}

bool Writer::Sync() {
  if (descriptor_ < 0) return Fail(path_ + " is closed", 0);
  if (!Flush()) return false;
  if (::fdatasync(descriptor_) != 0) return Fail("cannot sync " + path_, errno);
  return true;
}

bool Writer::StartSync() {
  if (descriptor_ < 0) return Fail(path_ + " is closed", 0);
  if (!Flush()) return false;
  // Only a hint: Sync still waits for the data, so a failure here loses nothing.
  ::sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

bool Writer::Close() {
  if (descriptor_ < 0) return true;
  const bool synced = Sync();
  const bool closed = ::close(descriptor_) == 0 || Fail("cannot close " + path_, errno);
  // Given up even when close fails, so the destructor cannot close a number the system may have
  // reused.
  descriptor_ = -1;
  return synced && closed;
}

bool Writer::Fail(const std::string& what, int number) {
  error_ = number == 0 ? what : what + ": " + std::strerror(number);
  errorNumber_ = number;
  return false;
}

// Writes at the end of the last whole record; on failure cuts off whatever part landed.
bool Writer::WriteAll(const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pwrite may take only part of the bytes; the loop goes on from there.
    const ssize_t wrote =
        ::pwrite(descriptor_, bytes + done, size - done, static_cast<off_t>(fileBytes_ + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // Saved before ftruncate can change errno. A write of zero bytes sets no errno, so it is
      // reported as a full disk.
      const int number = wrote < 0 ? errno : ENOSPC;
      if (done > 0 && ::ftruncate(descriptor_, static_cast<off_t>(fileBytes_)) != 0) {
        return Fail("cannot write to " + path_ + " nor cut it back to its last whole record",
                    number);
      }
      return Fail("cannot write to " + path_, number);
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace netsession::recording
