// Reading a small file the configuration names, without ever waiting: only a regular file is
// read (a FIFO, a device or a directory is refused at once), and only up to a size.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <string>

namespace netsession::recorder {

struct RegularFile {
  std::string text;
  mode_t mode = 0;  // its permission bits
};

// False with `error` ("is a directory", "is not a regular file", "is larger than N bytes",
// or the system's reason) when the file cannot be read whole.
bool ReadRegularFile(const std::string& path, size_t maxBytes, RegularFile* file,
                     std::string* error);

}  // namespace netsession::recorder
