// The many-session benchmark's tables, one per scenario, with the ratios its targets name.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"

namespace bench {

struct HostRuns {
  std::string name;
  std::vector<RunResult> runs;  // one per repetition
};

// The hosts in the order of the table: the group first, then the hand-written epoll client,
// then the per-session loop where the scenario has it.
struct ScenarioRuns {
  Scenario scenario;
  std::vector<HostRuns> hosts;
};

void PrintScenario(const ScenarioRuns& runs, std::ostream& out);

}  // namespace bench
