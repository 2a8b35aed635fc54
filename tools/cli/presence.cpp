/*
 * Folds event codes into alternating online and offline periods; since_ holds the start of the
 * current period, and onlineBefore_ sums the finished online ones.
 */
#include "presence.h"

#include "event_names.h"
#include "netsession.h"

namespace netsession::cli {

std::optional<ReportLine> PresenceTracker::OnEvent(uint32_t code, TimePoint now, double seconds) {
  if (NETSESSION_IsLoginSuccess(code) && !online_) {
    ReportLine line{seconds, "online", {}};
    // The first login measures from the start, later ones from the lost connection.
    line.Add(logins_ == 0 ? "connectingSeconds" : "offlineSeconds",
             Decimal{ToSeconds(now - since_), 3})
        .Add("failedAttempts", static_cast<int64_t>(failures_));
    online_ = true;
    ++logins_;
    failures_ = 0;
    since_ = now;
    return line;
  }
  if (!NETSESSION_IsConnectionFailure(code)) return std::nullopt;
  // A failed attempt while offline is counted but gives no line.
  if (!online_) {
    ++failures_;
    return std::nullopt;
  }
  ReportLine line{seconds, "offline", {}};
  line.Add("onlineSeconds", Decimal{ToSeconds(now - since_), 3}).Add("reason", EventName(code));
  onlineBefore_ += now - since_;
  online_ = false;
  since_ = now;
  return line;
}

Duration PresenceTracker::timeOnline(TimePoint now) const {
  return onlineBefore_ + (online_ ? now - since_ : Duration::zero());
}

}  // namespace netsession::cli
