// A benchmark run: cells of payload size and session count, each measuring the same clients
// side by side, repetition by repetition interleaved, so that they see the same machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "measure.h"

namespace bench {

using ClientFactory = std::function<std::unique_ptr<Client>()>;

struct Cell {
  uint32_t payloadSize;
  int sessions;
};

struct Plan {
  std::vector<Cell> cells;
  std::vector<ClientFactory> clients;
  Window window;
  int repetitions = 5;
  int simulators = 1;  // at most; never more than the cell has sessions
};

struct ClientResult {
  std::string name;
  std::vector<Measurement> runs;  // one per repetition, in order
  Measurement median;             // each figure the median over the repetitions
};

struct CellResult {
  Cell cell;
  std::vector<ClientResult> clients;  // in the plan's order
  bool tcpMemoryPressure = false;     // in any run
};

// The median over the repetitions of `ratio`(subject's run, reference's run of the same
// repetition): pairs measured moments apart share the machine's state.
double MedianRatio(const CellResult& cell, size_t subject, size_t reference,
                   double (*ratio)(const Measurement& subject, const Measurement& reference));

// Runs every cell; nothing, with `error` set, when a client fails or a rig does not start.
std::optional<std::vector<CellResult>> Run(const Plan& plan, std::string& error);

// The payload sizes and session counts that the benchmark is about.
std::vector<Cell> AllCells(const std::vector<uint32_t>& payloadSizes,
                           const std::vector<int>& sessionCounts);

}  // namespace bench
