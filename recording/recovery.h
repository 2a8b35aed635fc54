// Recovery of a recording whose writer stopped without closing it (a crash, a kill, a power
// cut): the file is cut after its last whole record, so that it reads to its end again.
#pragma once

#include <cstdint>
#include <string>

#include "recording/header.h"
#include "recording/reader.h"
#include "recording/summary.h"

namespace netsession::recording {

struct Recovery {
  // false when the file was left as it was: it cannot be read, it has no whole header, or a
  // read failed; `error` says why.
  bool recovered = false;
  std::string error;
  // kEnd when the file was whole; kTorn or kCorrupt when bytes after `keptBytes` were cut,
  // with `tailError` saying what was found there.
  ReadStatus tail = ReadStatus::kEnd;
  std::string tailError;
  uint64_t keptBytes = 0;
  uint64_t cutBytes = 0;
  Header header;
  Summary summary;  // of the records kept
};

Recovery RecoverFile(const std::string& path);

}  // namespace netsession::recording
