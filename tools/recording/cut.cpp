/*
 * Copies a time window of one recording into a new file. The input is first scanned to its end,
 * which proves it whole and yields the first record's time and the video count that the window
 * depends on. A second pass then copies the matching records. The output is created only after
 * every check on the input and range has passed, and it is removed again if anything later fails.
 */
#include "cut.h"

#include <filesystem>
#include <limits>

#include "recording/group_tracker.h"
#include "recording/reader.h"
#include "recording/time_text.h"
#include "recording/wall_clock.h"
#include "recording/writer.h"
#include "scan.h"

namespace netsession::recording_tool {
namespace {

struct Window {
  int64_t from = std::numeric_limits<int64_t>::min();
  int64_t to = std::numeric_limits<int64_t>::max();
  bool fromGroupStart = false;  // a --from was given and the recording has video
};

bool ParseWindow(const CutRange& range, int64_t start, Window* window, std::string* error) {
  if (!range.from.empty()) {
    const auto from = recording::ParseTime(range.from, start, error);
    if (!from) return false;
    window->from = *from;
    // Provisional: CutRecording clears this when the scan found no video, as no group start would
    // ever come.
    window->fromGroupStart = true;
  }
  if (!range.to.empty()) {
    const auto to = recording::ParseTime(range.to, start, error);
    if (!to) return false;
    window->to = *to;
  }
  // The end is exclusive, so equal bounds would hold nothing and are refused too.
  if (window->from >= window->to) *error = "--from must come before --to";
  return window->from < window->to;
}

// Compares the files themselves, so two spellings of one path match. An error, such as an output
// that does not exist yet, counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

bool CopyWindow(recording::Reader& reader, recording::Writer& writer, const Window& window,
                CutResult* result) {
  recording::GroupTracker groups;
  bool started = false;
  recording::Record record;
  while (reader.Next(record) == recording::ReadStatus::kRecord) {
    // The tracker sees every record, also those before the window, so that it can tell a new group
    // from one already running.
    const recording::GroupStep step = groups.Observe(record);
    const bool inside = record.receivedMicros >= window.from && record.receivedMicros < window.to;
    // With a from of 10 s and groups starting at 9 s and 11 s, records from 10 s up to 11 s are
    // skipped and copying begins at 11 s. Once set, this stays set.
    started = started || (inside && (step.starts || !window.fromGroupStart));
    // A record past the end is skipped without ending the loop, so a later one whose time falls
    // back into the window is still copied.
    if (!started || !inside) continue;
    if (!writer.Append(record)) {
      result->error = writer.error();
      return false;
    }
    if (result->records++ == 0) result->firstMicros = record.receivedMicros;
    result->lastMicros = record.receivedMicros;
  }
  return true;
}

CutResult Refuse(std::string error) {
  CutResult result;
  result.error = std::move(error);
  return result;
}

}  // namespace

CutResult CutRecording(const std::string& input, const std::string& output, const CutRange& range) {
  const Scan scan = ScanFile(input);
  if (!scan.opened) return Refuse(scan.problem);
  if (scan.end != recording::ReadStatus::kEnd) return Refuse(scan.problem);
  // Must come before Writer::Create, which would otherwise be given the input's own path.
  if (SameFile(input, output)) return Refuse("the output would replace the input");
  Window window;
  std::string error;
  if (!ParseWindow(range, scan.summary.firstMicros, &window, &error)) return Refuse(error);
  window.fromGroupStart = window.fromGroupStart && scan.summary.videoFrames > 0;

  std::unique_ptr<recording::Reader> reader = recording::Reader::Open(input, &error);
  if (!reader) return Refuse(error);
  recording::Header header = reader->header();
  header.createdMicros = recording::WallClockMicros();
  std::unique_ptr<recording::Writer> writer = recording::Writer::Create(output, header, &error);
  if (!writer) return Refuse(error);

  CutResult result;
  const bool copied = CopyWindow(*reader, *writer, window, &result);
  // Closed even after a failed copy, whose error is kept, and before the file may be removed
  // below.
  const bool closed = writer->Close();
  if (copied && !closed) result.error = writer->error();
  if (copied && closed && result.records == 0) {
    result.error = "no records in that range (a cut with video starts at a frame group's start)";
  }
  result.written = result.error.empty();
  std::error_code ignored;
  if (!result.written) std::filesystem::remove(output, ignored);
  return result;
}

}  // namespace netsession::recording_tool
