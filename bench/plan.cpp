/*
 * Runs a plan cell by cell. For each cell, Run first secures enough descriptors, then RunCell
 * starts one rig, measures every client against it in each repetition and reduces the runs to
 * medians. Clients keep the plan's order throughout, so an index into the plan's clients also
 * finds their results. The first failure ends the whole run with the error set, and the cells
 * already finished are dropped.
 */
#include "plan.h"

#include <algorithm>
#include <iostream>

#include "blast_rig.h"
#include "descriptor_limit.h"
#include "statistics.h"
#include "thread_placement.h"

namespace bench {

namespace {

// Client sockets, the simulators' sockets and some to spare.
constexpr rlim_t kDescriptorsPerSession = 2;
constexpr rlim_t kSpareDescriptors = 64;

// For 100 sessions this asks for 2 * 100 + 64 = 264 descriptors. It runs before the rig is built,
// so a shortage is reported as such and not as a failed connection.
bool EnoughDescriptors(int sessions, std::string& error) {
  const rlim_t needed = kDescriptorsPerSession * static_cast<rlim_t>(sessions) + kSpareDescriptors;
  const rlim_t limit = devsim::RaiseDescriptorLimit(needed);
  if (limit >= needed) return true;
  error = "RLIMIT_NOFILE allows " + std::to_string(limit) + " descriptors; " +
          std::to_string(needed) + " are needed";
  return false;
}

// Each figure gets its own median, so the figures of one result may come from different runs.
// Memory pressure is not reduced here; RunCell gathers it for the cell.
Measurement MedianOf(const std::vector<Measurement>& runs) {
  auto median = [&](double Measurement::*field) {
    std::vector<double> values;
    for (const Measurement& run : runs) values.push_back(run.*field);
    return Median(values);
  };
  Measurement m;
  m.messagesPerSecond = median(&Measurement::messagesPerSecond);
  m.payloadMegabytesPerSecond = median(&Measurement::payloadMegabytesPerSecond);
  m.cpuNanosecondsPerMessage = median(&Measurement::cpuNanosecondsPerMessage);
  m.busyShare = median(&Measurement::busyShare);
  m.allocationsPerMessage = median(&Measurement::allocationsPerMessage);
  m.receivesPerMessage = median(&Measurement::receivesPerMessage);
  m.waitsPerMessage = median(&Measurement::waitsPerMessage);
  return m;
}

std::optional<CellResult> RunCell(const Plan& plan, const Cell& cell, std::string& error) {
  // Four simulators and one session make one simulator, so none is left without a connection.
  const int simulators = std::min(plan.simulators, cell.sessions);
  const ThreadPlacement placement;
  // The order matters: new threads inherit the affinity of the thread that creates them, so this
  // thread must be off the client's processor while the rig starts its simulators, and is pinned
  // there only afterwards.
  placement.KeepOffClientProcessor();
  BlastRig rig(cell.payloadSize, simulators);
  placement.PinToClientProcessor();
  if (!rig.ok()) {
    error = "the simulators did not start";
    return std::nullopt;
  }
  CellResult result{cell, {}};
  for (int repetition = 0; repetition < plan.repetitions; ++repetition) {
    // Clients take turns within a repetition, so run i of one client lies close in time to run i
    // of another, which MedianRatio relies on.
    for (size_t i = 0; i < plan.clients.size(); ++i) {
      // A new client for each run, so no state carries over from the one before.
      std::unique_ptr<Client> client = plan.clients[i]();
      if (repetition == 0) result.clients.push_back(ClientResult{client->name(), {}, {}});
      const std::optional<Measurement> measured = Measure(*client, rig, cell.sessions, plan.window);
      if (!measured) {
        error = client->name() + ": " +
                (client->error().empty() ? "received nothing" : client->error());
        return std::nullopt;
      }
      result.clients[i].runs.push_back(*measured);
      result.tcpMemoryPressure = result.tcpMemoryPressure || measured->tcpMemoryPressure;
    }
  }
  for (ClientResult& client : result.clients) client.median = MedianOf(client.runs);
  return result;
}

}  // namespace

// Subject runs of 10, 20, 30 against reference runs of 5, 40, 30 give ratios 2, 0.5 and 1, so the
// median is 1, whereas dividing the medians would give 20 / 30. The reference needs at least as
// many runs as the subject; RunCell gives both the same number.
double MedianRatio(const CellResult& cell, size_t subject, size_t reference,
                   double (*ratio)(const Measurement& subject, const Measurement& reference)) {
  const std::vector<Measurement>& subjectRuns = cell.clients[subject].runs;
  const std::vector<Measurement>& referenceRuns = cell.clients[reference].runs;
  std::vector<double> ratios;
  for (size_t i = 0; i < subjectRuns.size(); ++i) {
    ratios.push_back(ratio(subjectRuns[i], referenceRuns[i]));
  }
  return Median(ratios);
}

// Session counts vary fastest: payloads 64 and 1024 with counts 1 and 8 give (64, 1), (64, 8),
// (1024, 1), (1024, 8).
std::vector<Cell> AllCells(const std::vector<uint32_t>& payloadSizes,
                           const std::vector<int>& sessionCounts) {
  std::vector<Cell> cells;
  for (uint32_t payload : payloadSizes) {
    for (int sessions : sessionCounts) cells.push_back(Cell{payload, sessions});
  }
  return cells;
}

std::optional<std::vector<CellResult>> Run(const Plan& plan, std::string& error) {
  std::vector<CellResult> results;
  for (const Cell& cell : plan.cells) {
    if (!EnoughDescriptors(cell.sessions, error)) return std::nullopt;
    std::cerr << "cell: payload " << cell.payloadSize << " B, " << cell.sessions << " sessions\n";
    std::optional<CellResult> result = RunCell(plan, cell, error);
    if (!result) return std::nullopt;
    results.push_back(std::move(*result));
  }
  return results;
}

}  // namespace bench
