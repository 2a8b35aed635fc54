/*
 * Reads a small file through one descriptor with a single read, and uses the error string as the
 * outcome: each failing branch fills it, the successful one clears it, and the end of the function
 * decides by it.
 */
#include "secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netsession::recorder {

std::optional<std::string> ReadSecretFile(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) != 0) {
    *error = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxSecretBytes) {
    *error = path + ": larger than " + std::to_string(kMaxSecretBytes) + " bytes";
  } else {
    // One byte more than the limit, so a file that grew after fstat shows: 4097 bytes read means
    // too large.
    char buffer[kMaxSecretBytes + 1];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      *error = path + ": " + std::strerror(errno);
    } else if (static_cast<size_t>(got) > kMaxSecretBytes) {
      *error = path + ": larger than " + std::to_string(kMaxSecretBytes) + " bytes";
    } else {
      text.assign(buffer, static_cast<size_t>(got));
      // Needed because the caller's string may hold an older message, which would turn success
      // into failure below.
      error->clear();
    }
    std::memset(buffer, 0, sizeof buffer);
  }
  ::close(fd);
  // Past this point all trailing line ends go, so "abc\r\n\n" gives "abc"; an empty file gives an
  // empty string, not nullopt.
  if (!error->empty()) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace netsession::recorder
