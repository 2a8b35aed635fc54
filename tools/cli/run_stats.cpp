/*
 * Adds up events as they arrive and turns the totals into report lines. OnEvent feeds the running
 * totals. Status compares them with the sample taken at its previous call to get rates, then takes
 * a new sample, while Summary reports the whole totals and changes nothing. Connection figures
 * come from the presence tracker passed in.
 */
#include "run_stats.h"

#include <array>

#include "event_names.h"
#include "presence.h"

namespace netsession::cli {

// The state is the index into the names, so their order must match the numbering: 4 gives
// STATE_ONLINE. A value outside the array keeps its number, so 7 gives STATE_7.
std::string StateName(int32_t state) {
  static constexpr std::array<const char*, 7> kNames{
      "STATE_CONNECT", "STATE_CONNECTING",   "STATE_CONNECTED", "STATE_LOGIN_WAIT",
      "STATE_ONLINE",  "STATE_LOGIN_FAILED", "STATE_RETRY_WAIT"};
  if (state < 0 || state >= static_cast<int32_t>(kNames.size())) {
    return "STATE_" + std::to_string(state);
  }
  return kNames[static_cast<size_t>(state)];
}

void RunStats::OnEvent(const EventView& event) {
  // Leaves before the counters, or empty events would raise the event rate.
  if ((event.code & EVENT_MASK) == EVENT_NONE) return;
  ++events_;
  ++byKind_[EventName(event.code)];
  payloadBytes_ += event.data.size();
  if ((event.code & EVENT_MASK) == EVENT_VIDEO) lastGroupFrames_ = event.lastGroupFrames;
}

uint64_t RunStats::count(const std::string& eventName) const {
  // A lookup with find adds no entry for an unseen name, which would otherwise show up in the
  // summary.
  const auto found = byKind_.find(eventName);
  return found == byKind_.end() ? 0 : found->second;
}

ReportLine RunStats::Status(TimePoint now, const PresenceTracker& presence, int32_t state,
                            int repeatedFailures) {
  // 50 new events over 2 seconds give 25.0. With no time passed the rates are 0, which avoids a
  // division by zero.
  const double elapsed = ToSeconds(now - sampledAt_);
  const double eventsPerSecond =
      elapsed > 0 ? static_cast<double>(events_ - sampledEvents_) / elapsed : 0;
  const double megabytesPerSecond =
      elapsed > 0 ? static_cast<double>(payloadBytes_ - sampledBytes_) / elapsed / 1e6 : 0;
  // The sample moves only after both rates are worked out; earlier, the differences would be 0.
  sampledAt_ = now;
  sampledEvents_ = events_;
  sampledBytes_ = payloadBytes_;
  ReportLine line{ToSeconds(now - start_), "status", {}};
  line.Add("state", StateName(state))
      .Add("eventsPerSecond", Decimal{eventsPerSecond, 1})
      .Add("payloadMBps", Decimal{megabytesPerSecond, 3})
      .Add("framesPerGroup", static_cast<int64_t>(lastGroupFrames_))
      .Add("reconnects", static_cast<int64_t>(presence.reconnects()))
      .Add("repeatedFailures", static_cast<int64_t>(repeatedFailures));
  return line;
}

ReportLine RunStats::Summary(TimePoint now, const PresenceTracker& presence) const {
  ReportLine line{ToSeconds(now - start_), "summary", {}};
  line.Add("events", static_cast<int64_t>(events_))
      .Add("payloadBytes", static_cast<int64_t>(payloadBytes_));
  for (const auto& [name, count] : byKind_) line.Add(name, static_cast<int64_t>(count));
  line.Add("logins", static_cast<int64_t>(presence.logins()))
      .Add("reconnects", static_cast<int64_t>(presence.reconnects()))
      .Add("onlineSeconds", Decimal{ToSeconds(presence.timeOnline(now)), 3});
  return line;
}

}  // namespace netsession::cli
