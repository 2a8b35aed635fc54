// The ways a host can drive sessions with Wait and Process that the benchmark compares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Across many sessions, a round in which no session had anything ends with a short sleep,
// since no one Wait covers them all.
enum class LoopShape {
  // Wait (with a time-out for one session, zero across many), then one Process.
  kWaitEach,
  // Wait, then Process again at once while it makes progress.
  kWaitBurst,
  // Process each session while it makes progress, without Wait; a round that yields
  // nothing ends with a Wait with a time-out (one session).
  kSweep,
  // One poll over every session's descriptor, then Process the ready ones while they make
  // progress. Reads the record's private socket field, which a host may not: it shows what a
  // wait across sessions would gain.
  kPollAll,
};

inline constexpr LoopShape kAllLoopShapes[] = {LoopShape::kWaitEach, LoopShape::kWaitBurst,
                                               LoopShape::kSweep, LoopShape::kPollAll};

std::string_view LoopShapeName(LoopShape shape);
std::vector<std::string> LoopShapeNames();
std::optional<LoopShape> ParseLoopShape(std::string_view name);

}  // namespace bench
