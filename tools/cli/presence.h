// Online and offline transitions of the session, with how long each period lasted, as the
// host reports them: the library itself only says "logged in" and "connection lost".
#pragma once

#include <cstdint>
#include <optional>

#include "pacing_clock.h"
#include "report_line.h"

namespace netsession::cli {

class PresenceTracker {
 public:
  explicit PresenceTracker(TimePoint start) : since_(start) {}

  // The "online" or "offline" line when `code` changes presence, else nothing.
  std::optional<ReportLine> OnEvent(uint32_t code, TimePoint now, double seconds);

  bool online() const { return online_; }
  bool everOnline() const { return logins_ > 0; }
  int logins() const { return logins_; }
  // Logins after the first one.
  int reconnects() const { return logins_ > 0 ? logins_ - 1 : 0; }
  // Connection failures since the last login (or the start).
  int failuresSinceLogin() const { return failures_; }
  Duration timeOnline(TimePoint now) const;

 private:
  bool online_ = false;
  int logins_ = 0;
  int failures_ = 0;
  TimePoint since_;
  Duration onlineBefore_{};
};

}  // namespace netsession::cli
