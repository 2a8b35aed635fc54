// The many-session scenarios: which devices, how many sessions on each, how long each host
// is measured, and one measured run of a host on a scenario.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame_ledger.h"
#include "many_host.h"
#include "thread_placement.h"

namespace bench {

struct Scenario {
  char letter;
  std::string title;
  int streaming = 0;           // sessions whose device streams video
  int idle = 0;                // sessions online with nothing to receive but keep-alive answers
  int deadNeverAccepting = 0;  // sessions whose device never accepts: connects hang
  int deadSilent = 0;          // sessions whose device accepts and never answers the login
  // Measured from `warmupSeconds` after every live session is online.
  double warmupSeconds = 0;
  double measureSeconds = 0;

  int live() const { return streaming + idle; }
  int sessions() const { return live() + deadNeverAccepting + deadSilent; }
};

inline constexpr uint32_t kStreamFps = 25;
inline constexpr uint32_t kFramePayload = 16384;

// (a), (b) and (c) at full scale, or at the smoke run's scale.
std::vector<Scenario> Scenarios(bool quick);

struct RunResult {
  double cpuShare = 0;  // the host thread's CPU time over wall time in the window
  double cpuMicrosPerFrame = 0;
  double framesPerSecond = 0;
  double keepAliveAnswersPerSecond = 0;
  DelaySummary delays;               // of the streaming sessions
  uint64_t lostLinks = 0;            // connections of live sessions lost or refused in the window
  uint64_t deadFailures = 0;         // failures reported on sessions of dead devices in the window
  double allOnlineSeconds = -1;      // from the first step until every live one had; -1: never
  double residentKiBPerSession = 0;  // from before the sessions to every live one online
};

// Starts the scenario's devices in a child process, runs `host` on them and stops both.
// Nothing, with `error` set, when the devices or the host fail.
std::optional<RunResult> RunScenario(const Scenario& scenario, ManyHost& host,
                                     const ThreadPlacement& placement, std::string& error);

}  // namespace bench
