/*
 * Holds at most one open file: Open closes an earlier one first, and with none open Append drops
 * its data and Close does nothing.
 */
#include "talk_file.h"

namespace devsim {

bool TalkFile::Open(const std::string& path, bool truncate, std::string& error) {
  Close();
  file_ = std::fopen(path.c_str(), truncate ? "wb" : "ab");
  if (file_ == nullptr) error = "cannot open talk output file " + path;
  return file_ != nullptr;
}

void TalkFile::Append(const uint8_t* data, size_t size) {
  if (file_ == nullptr) return;
  std::fwrite(data, 1, size, file_);
  std::fflush(file_);
}

void TalkFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace devsim
