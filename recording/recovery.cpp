/*
 * Reads a recording from its start, summing up each whole record, then cuts off whatever follows
 * the last one. Nothing is changed until reading has stopped for a reason other than a read error,
 * since after such an error the unread part may be sound.
 */
#include "recording/recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace netsession::recording {
namespace {

bool CutFile(const std::string& path, uint64_t length, std::string* error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool cut = descriptor >= 0 && ::ftruncate(descriptor, static_cast<off_t>(length)) == 0 &&
             ::fsync(descriptor) == 0;
  // The message is built before close, which could overwrite errno.
  if (!cut) *error = "cannot cut " + path + ": " + std::strerror(errno);
  if (descriptor >= 0) ::close(descriptor);
  return cut;
}

}  // namespace

Recovery RecoverFile(const std::string& path) {
  Recovery result;
  std::error_code sizeError;
  const uint64_t fileSize = std::filesystem::file_size(path, sizeError);
  if (sizeError) {
    result.error = "cannot read " + path + ": " + sizeError.message();
    return result;
  }
  const std::unique_ptr<Reader> reader = Reader::Open(path, &result.error);
  if (!reader) return result;
  result.header = reader->header();

  Record record;
  ReadStatus status;
  while ((status = reader->Next(record)) == ReadStatus::kRecord) result.summary.Add(record);
  if (status == ReadStatus::kReadError) {
    result.error = reader->error();
    return result;
  }
  result.tail = status;
  result.tailError = reader->error();
  result.keptBytes = reader->wholeBytes();
  // A file of 1,000 bytes whose whole records end at 940 has 60 to cut. A corrupt record ends the
  // reading, so everything after it goes too.
  result.cutBytes = fileSize - result.keptBytes;
  if (result.cutBytes > 0 && !CutFile(path, result.keptBytes, &result.error)) return result;
  result.recovered = true;
  return result;
}

}  // namespace netsession::recording
