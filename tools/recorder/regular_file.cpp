/*
 * Opens a path once and makes every check on that open descriptor, so the file examined is the
 * file read even if the path is replaced meanwhile. The result is meaningful only when the call
 * returns true.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netsession::recorder {
namespace {

// Closes the descriptor on every return path.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool ReadRegularFile(const std::string& path, size_t maxBytes, RegularFile* file,
                     std::string* error) {
  // Non-blocking, so that opening a FIFO returns at once rather than waiting for a writer.
  const Descriptor in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat info {};
  if (in.fd < 0 || ::fstat(in.fd, &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = "is a directory";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "is not a regular file";
    return false;
  }
  // A file of exactly maxBytes is accepted.
  if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    *error = "is larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  file->mode = info.st_mode & 07777;
  file->text.assign(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  // A read may return less than asked: 100 bytes can arrive as 60 and then 40. Bytes appended
  // after the size was taken are not read.
  while (done < file->text.size()) {
    const ssize_t got = ::read(in.fd, file->text.data() + done, file->text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (got == 0) break;  // it shrank while being read
    done += static_cast<size_t>(got);
  }
  // Drops the zero filling left over when the file shrank.
  file->text.resize(done);
  return true;
}

}  // namespace netsession::recorder
