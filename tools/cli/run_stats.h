// Counts of the run: events by kind, payload bytes, and the rates that the live status line
// shows; and the summary printed at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "event_view.h"
#include "pacing_clock.h"
#include "report_line.h"

namespace netsession::cli {

class PresenceTracker;

class RunStats {
 public:
  explicit RunStats(TimePoint start) : start_(start), sampledAt_(start) {}

  void OnEvent(const EventView& event);

  // The live status line: state, events/s and payload MB/s since the previous call, and how
  // many times in a row the last connection failure repeated unchanged.
  ReportLine Status(TimePoint now, const PresenceTracker& presence, int32_t state,
                    int repeatedFailures);
  // Events by kind, bytes, reconnects, time online.
  ReportLine Summary(TimePoint now, const PresenceTracker& presence) const;

  uint64_t events() const { return events_; }
  uint64_t payloadBytes() const { return payloadBytes_; }
  uint64_t count(const std::string& eventName) const;

 private:
  TimePoint start_;
  std::map<std::string, uint64_t> byKind_;
  uint64_t events_ = 0;
  uint64_t payloadBytes_ = 0;
  int32_t lastGroupFrames_ = 0;
  TimePoint sampledAt_;
  uint64_t sampledEvents_ = 0;
  uint64_t sampledBytes_ = 0;
};

// "STATE_ONLINE".
std::string StateName(int32_t state);

}  // namespace netsession::cli
