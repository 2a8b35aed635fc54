// Where talk-back audio from hosts is written: the payloads one after another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace devsim {

class TalkFile {
 public:
  TalkFile() = default;
  TalkFile(const TalkFile&) = delete;
  TalkFile& operator=(const TalkFile&) = delete;
  ~TalkFile() { Close(); }

  // `truncate` starts the file afresh; otherwise it grows (a restarted simulator).
  bool Open(const std::string& path, bool truncate, std::string& error);
  // Flushed at once, so that a reader sees each block as it arrives.
  void Append(const uint8_t* data, size_t size);
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace devsim
