// `cut`: the records of a time range of one recording, in a new recording of their own.
#pragma once

#include <cstdint>
#include <string>

namespace netsession::recording_tool {

struct CutRange {
  std::string from;  // as recording::ParseTime takes it; empty: from the first record
  std::string to;    // empty: to the last record
};

struct CutResult {
  bool written = false;  // false: `error` says why, and no output file is left
  std::string error;
  uint64_t records = 0;
  int64_t firstMicros = 0;
  int64_t lastMicros = 0;
};

// Copies the records received from `from` up to, not including, `to` into `output`, under
// the input's header. Given a `from`, a cut of a recording with video begins at the first
// frame group that starts at or after it, so that it plays on its own. Fails on a damaged input, an
// empty range and an output that is the input.
CutResult CutRecording(const std::string& input, const std::string& output, const CutRange& range);

}  // namespace netsession::recording_tool
