/*
 * Answers a time range by checking it, choosing the segments that overlap it and encoding their
 * records again as one stream. FootageResponse calls Prepare, which reads the first piece before
 * the status is settled; whoever sends the answer then pulls the bytes through Read. Both rely on
 * Fill, which moves through the segments with OpenNext and leaves encoded records in pending_. The
 * stream keeps its position between calls and takes no lock, so its reads must come one at a time.
 */
#include "footage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "recording/group_tracker.h"
#include "recording/reader.h"
#include "recording/time_text.h"
#include "recording/wall_clock.h"

namespace netsession::recorder {
namespace {

// What is read ahead of the client at most, a little more than one piece of the answer.
constexpr size_t kReadAhead = 64 * 1024;

std::optional<int64_t> TimeOf(const std::map<std::string, std::string>& query, const char* name,
                              std::string* error) {
  const auto found = query.find(name);
  if (found == query.end() || found->second.empty()) {
    *error = std::string(name) + " is missing: give from=T&to=T in UTC, such as " +
             "2026-12-24T14:00:00Z";
    return std::nullopt;
  }
  std::string why;
  const auto micros =
      found->second[0] == '+' ? std::nullopt : recording::ParseTime(found->second, 0, &why);
  if (!micros) {
    *error = std::string(name) + "=" + found->second +
             ": not a UTC time such as 2026-12-24T14:00:00Z or 2026-12-24T14:00:00.250Z";
  }
  return micros;
}

// Reads the chosen segments one after the other and hands out the recording's bytes.
class FootageStream {
 public:
  FootageStream(std::string folder, std::vector<IndexEntry> segments, int64_t from, int64_t to,
                bool video)
      : folder_(std::move(folder)),
        segments_(std::move(segments)),
        from_(from),
        to_(to),
        startAtGroup_(video) {}

  // Opens the first segment and reads up to the first record of the range; false with
  // `error` when it cannot, or when no record is in the range.
  bool Prepare(std::string* error, bool* nothing) {
    // There must be at least one segment: OpenNext also succeeds when none is left, and then there
    // is no reader to take the header from. FootageResponse answers an empty choice before it gets
    // here.
    if (!OpenNext(error)) return false;
    recording::Header header = reader_->header();
    header.createdMicros = recording::WallClockMicros();
    pending_ = recording::EncodeHeader(header, error);
    if (pending_.empty()) return false;
    // Fill appends behind the header, so an unchanged size together with done_ means that the
    // whole range was read without finding a record to send.
    const size_t headerBytes = pending_.size();
    if (!Fill(error)) return false;
    *nothing = pending_.size() == headerBytes && done_;
    if (*nothing) *error = "no frame group starts in that range";
    return !*nothing;
  }

  // Refills only once everything pending is sent, which bounds the memory held however long the
  // range is. With 65600 bytes pending and a buffer of 16384, four calls fill the buffer and a
  // fifth returns 64. A call after that reads on, or returns 0 when the range is done.
  long Read(char* buffer, size_t size) {
    if (sent_ == pending_.size()) {
      pending_.clear();
      sent_ = 0;
      std::string error;
      if (!done_ && !Fill(&error)) return -1;
      if (pending_.empty()) return 0;
    }
    const size_t count = std::min(size, pending_.size() - sent_);
    std::memcpy(buffer, pending_.data() + sent_, count);
    sent_ += count;
    return static_cast<long>(count);
  }

 private:
  bool OpenNext(std::string* error) {
    // Running out of segments is a success without a reader, which Fill takes as the end of the
    // range.
    if (next_ == segments_.size()) {
      reader_.reset();
      return true;
    }
    const std::string path = folder_ + "/" + segments_[next_++].file;
    reader_ = recording::Reader::Open(path, error);
    return reader_ != nullptr;
  }

  // Reads records into `pending_` until it holds kReadAhead bytes or the range ends.
  bool Fill(std::string* error) {
    recording::Record record;
    // The size is checked before each record, so the last one may carry pending_ past kReadAhead.
    while (pending_.size() < kReadAhead && !done_) {
      if (!reader_) {
        done_ = true;
        break;
      }
      const recording::ReadStatus status = reader_->Next(record);
      if (status != recording::ReadStatus::kRecord) {
        if (status != recording::ReadStatus::kEnd) {
          *error = reader_->error();
          return false;
        }
        // The end of one segment is not the end of the range: the next is opened and the loop goes
        // on with it.
        if (!OpenNext(error)) return false;
        continue;
      }
      // The tracker is shown records before from_ too, although they are not sent.
      const recording::GroupStep step = groups_.Observe(record);
      // The first record at or after to_ ends the stream for good, so the segments have to be read
      // in order of time.
      if (record.receivedMicros >= to_) {
        done_ = true;
        break;
      }
      const bool inside = record.receivedMicros >= from_;
      // Once set, started_ stays set, across segments too. With from_ at 100 and groups starting
      // at 90 and 130, the records from 100 to 129 are left out and the output begins at 130.
      // Without video it begins at the first record in the range.
      started_ = started_ || (inside && (step.starts || !startAtGroup_));
      if (started_ && inside) recording::EncodeRecord(record, pending_);
    }
    return true;
  }

  const std::string folder_;
  const std::vector<IndexEntry> segments_;
  const int64_t from_;
  const int64_t to_;
  const bool startAtGroup_;
  size_t next_ = 0;
  std::unique_ptr<recording::Reader> reader_;
  recording::GroupTracker groups_;
  bool started_ = false;
  bool done_ = false;
  std::vector<uint8_t> pending_;
  size_t sent_ = 0;
};

}  // namespace

HttpResponse FootageResponse(const std::string& device, const std::string& folder,
                             const std::vector<IndexEntry>& segments,
                             const std::map<std::string, std::string>& query) {
  std::string error;
  const auto from = TimeOf(query, "from", &error);
  if (!from) return TextResponse(400, error);
  const auto to = TimeOf(query, "to", &error);
  if (!to) return TextResponse(400, error);
  if (*from >= *to) return TextResponse(400, "from must come before to");

  std::vector<IndexEntry> chosen;
  bool video = false;
  for (const auto& entry : segments) {
    // The last time is inclusive and `to` is exclusive: for 100 to 200, a segment covering 50 to
    // 100 is chosen and one covering 200 to 260 is not.
    if (entry.lastMicros < *from || entry.firstMicros >= *to) continue;
    chosen.push_back(entry);
    video = video || entry.frames > 0;
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.firstMicros < b.firstMicros; });
  const std::string range = " between " + query.at("from") + " and " + query.at("to");
  if (chosen.empty()) return TextResponse(404, "nothing of " + device + " is recorded" + range);

  // Shared because std::function needs a copyable callable and the stream owns its reader through
  // a unique_ptr. The callback keeps the stream alive after this function returns.
  auto stream = std::make_shared<FootageStream>(folder, std::move(chosen), *from, *to, video);
  bool nothing = false;
  if (!stream->Prepare(&error, &nothing)) {
    // Only an empty range sets `nothing`; a segment that cannot be opened or read leaves it false
    // and becomes a 500.
    return TextResponse(nothing ? 404 : 500, device + range + ": " + error);
  }
  HttpResponse response;
  response.contentType = "application/octet-stream";
  response.headers.emplace_back("Content-Disposition",
                                "attachment; filename=\"" + device + ".nsrec\"");
  response.stream = [stream](char* buffer, size_t size) { return stream->Read(buffer, size); };
  return response;
}

}  // namespace netsession::recorder
