// Command-line options shared by the programs that run plans against the simulator.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <vector>

#include "plan.h"

namespace bench {

struct RunOptions {
  bool quick = false;
  Window window;
  int repetitions = 5;
  int simulators = 0;  // 0: one fewer than the cores, from 1 to 4
  std::vector<uint32_t> payloadSizes;
  std::vector<int> sessionCounts;
};

void AddRunOptions(CLI::App& app, RunOptions& options);

// The plan the options describe, for the given clients; --quick shortens every window.
Plan MakePlan(const RunOptions& options, std::vector<ClientFactory> clients);

// "netsession throughput: ..." and the machine and window, before the table.
void PrintPreamble(const char* title, const Plan& plan, std::ostream& out);

}  // namespace bench
