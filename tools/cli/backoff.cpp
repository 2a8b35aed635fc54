/*
 * Turns the number of consecutive failures into a shortened pause and a resume time, which Ready
 * and Remaining compare with the time the caller passes in.
 */
#include "backoff.h"

#include <algorithm>
#include <utility>

namespace netsession::cli {

ReconnectBackoff::ReconnectBackoff(BackoffPolicy policy, RandomSource random)
    : policy_(policy), random_(std::move(random)) {}

Duration ReconnectBackoff::NominalPause() const {
  Duration pause = policy_.first;
  // Stopping at the longest pause keeps a long run of failures from overflowing the duration. With
  // the defaults the seventh failure doubles 16 s to 32 s, and the minimum below makes it 30 s.
  for (int i = 1; i < failures_ && pause < policy_.longest; ++i) pause *= 2;
  return std::min(pause, policy_.longest);
}

Duration ReconnectBackoff::OnFailure(TimePoint now) {
  ++failures_;
  const Duration nominal = NominalPause();
  // With jitter 0.5 and a draw of 0.5 the share is 0.75: a nominal 1 s becomes 750 ms, while 500
  // ms would become 375 ms and is raised back to 500 ms.
  const double share = 1.0 - policy_.jitter * std::clamp(random_(), 0.0, 1.0);
  const auto cut = std::chrono::duration_cast<Duration>(nominal * share);
  const Duration pause = std::max(policy_.first, cut);
  resumeAt_ = now + pause;
  return pause;
}

void ReconnectBackoff::OnLogin() {
  failures_ = 0;
}

Duration ReconnectBackoff::Remaining(TimePoint now) const {
  return Ready(now) ? Duration::zero() : resumeAt_ - now;
}

}  // namespace netsession::cli
