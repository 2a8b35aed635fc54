/*
 * Reads a recording once from start to end, counting as it goes and keeping the first problem met.
 * Opening, the checks on each record and the reader's final error share one problem text, and the
 * earliest stays. A time or group problem does not stop the pass, so the totals still cover later
 * records.
 */
#include "scan.h"

#include <filesystem>

#include "recording/group_tracker.h"
#include "recording/message_kind.h"

namespace netsession::recording_tool {
namespace {

std::string Where(uint64_t index, uint64_t byte) {
  return " (record " + std::to_string(index) + ", byte " + std::to_string(byte) + ")";
}

// Notes the first time or group problem of `record`, the record number `index`.
void Check(Scan& scan, const recording::Record& record, const recording::GroupStep& step,
           uint64_t index, uint64_t byte) {
  if (!scan.problem.empty()) return;
  // Equal times pass. A record at 4,999,750 after one at 5,000,000 goes back by 250 us.
  if (index > 0 && record.receivedMicros < scan.summary.lastMicros) {
    scan.problem = "time goes back by " +
                   std::to_string(scan.summary.lastMicros - record.receivedMicros) + " us" +
                   Where(index, byte);
  } else if (step.returns) {
    scan.problem = "frame group " + std::to_string(*step.group) +
                   " comes back after a later group" + Where(index, byte);
  }
}

}  // namespace

Scan ScanFile(const std::string& path) {
  Scan scan;
  std::error_code sizeError;
  scan.fileBytes = std::filesystem::file_size(path, sizeError);
  const std::unique_ptr<recording::Reader> reader = recording::Reader::Open(path, &scan.problem);
  if (!reader) return scan;
  scan.opened = true;
  scan.header = reader->header();
  recording::GroupTracker groups;
  recording::Record record;
  uint64_t byte = reader->wholeBytes();
  while ((scan.end = reader->Next(record)) == recording::ReadStatus::kRecord) {
    const recording::GroupStep step = groups.Observe(record);
    // Must come before summary.Add: until then lastMicros is the previous record's time and
    // records is this record's index, counted from 0. `byte` likewise still holds the position
    // from before the read.
    Check(scan, record, step, scan.summary.records, byte);
    if (recording::IsLoginReply(record.message)) ++scan.loginReplies;
    if (step.starts) ++scan.groups;
    scan.summary.Add(record);
    byte = reader->wholeBytes();
  }
  if (scan.end != recording::ReadStatus::kEnd && scan.problem.empty()) {
    scan.problem = reader->error();
  }
  return scan;
}

}  // namespace netsession::recording_tool
