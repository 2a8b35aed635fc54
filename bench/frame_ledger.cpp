/*
 * Checks each video frame against its session's numbered stream and turns arrival times into
 * delays without knowing when the device sent anything. Frame keeps the smallest arrival less n
 * intervals as the stream's base; Summarize measures every delay from that base and projects from
 * it which frames were due. StartWindow must therefore clear the arrivals but leave the base and
 * the next number alone, while LoggedIn resets both.
 */
#include "frame_ledger.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "statistics.h"
#include "wire/little_endian.h"

namespace bench {

namespace {

constexpr size_t kNumberSize = 4;

}  // namespace

FrameLedger::FrameLedger(size_t sessions, uint32_t frameIntervalUs, uint32_t payloadSize)
    : intervalSeconds_(frameIntervalUs * 1e-6),
      payloadSize_(payloadSize),
      streams_(sessions),
      lost_(sessions, 0) {
  for (Stream& stream : streams_) stream.base = std::numeric_limits<double>::infinity();
}

// The simulator's video payload: the frame number in its first four bytes, then bytes that
// count on from it, so the last byte shows a cut or shifted payload.
bool FrameLedger::Frame(size_t session, const uint8_t* payload, size_t size,
                        double arrivalSeconds) {
  // The size is tested first, so the number and the last byte are read only from a payload of the
  // expected length. For frame 300 of 1024 bytes the last byte must be 43, which is 300 + 1023
  // modulo 256. On a mismatch nothing in the stream advances.
  Stream& stream = streams_[session];
  const uint32_t number = stream.next;
  if (size != payloadSize_ || netsession::wire::Get32(payload) != number ||
      payload[size - 1] != static_cast<uint8_t>(number + size - 1)) {
    error_ = "session " + std::to_string(session) + ": frame " + std::to_string(number) +
             " damaged or out of order";
    return false;
  }
  ++stream.next;
  ++frames_;
  stream.base = std::min(stream.base, arrivalSeconds - number * intervalSeconds_);
  stream.arrivals.push_back(Arrival{number, arrivalSeconds});
  return true;
}

void FrameLedger::LoggedIn(size_t session) {
  Stream& stream = streams_[session];
  // Counts a session at its first login only; a later login resets the numbering but leaves the
  // count.
  if (!stream.online) ++online_;
  stream.online = true;
  // A new connection numbers its frames from 0 again.
  stream.next = 0;
  stream.windowFirst = 0;
  stream.base = std::numeric_limits<double>::infinity();
}

uint64_t FrameLedger::LostAmong(const std::vector<bool>& counts) const {
  uint64_t lost = 0;
  for (size_t i = 0; i < lost_.size(); ++i) {
    if (counts[i]) lost += lost_[i];
  }
  return lost;
}

void FrameLedger::StartWindow() {
  frames_ = 0;
  keepAliveAnswers_ = 0;
  std::fill(lost_.begin(), lost_.end(), 0);
  for (Stream& stream : streams_) {
    stream.arrivals.clear();
    stream.windowFirst = stream.next;
  }
}

DelaySummary FrameLedger::Summarize(const std::vector<bool>& counts, double endSeconds) const {
  DelaySummary summary;
  std::vector<double> delays;
  const double dueBy = endSeconds - kMissingGraceMs / 1000;
  for (size_t i = 0; i < streams_.size(); ++i) {
    const Stream& stream = streams_[i];
    // Without a frame since the login there is no base to reckon due times from.
    if (!counts[i] || std::isinf(stream.base)) continue;
    for (const Arrival& arrival : stream.arrivals) {
      delays.push_back((arrival.seconds - arrival.frame * intervalSeconds_ - stream.base) * 1e3);
    }
    // With a 0.04 s interval, a base of 10.0 and dueBy at 12.02, the last frame due is 50. If the
    // window began at frame 20, 31 were due; with next at 49, 29 arrived and 2 are missing.
    const double lastDue = std::floor((dueBy - stream.base) / intervalSeconds_);
    const double due = lastDue + 1 - stream.windowFirst;
    const auto arrived = static_cast<double>(stream.next - stream.windowFirst);
    // Frames that arrive within the grace period can make arrived exceed due, and a negative
    // difference must not reach the unsigned cast.
    if (due > arrived) summary.missing += static_cast<uint64_t>(due - arrived);
  }
  summary.frames = delays.size();
  summary.p50Ms = Percentile(delays, 0.50);
  summary.p99Ms = Percentile(delays, 0.99);
  summary.maxMs = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
  return summary;
}

}  // namespace bench
