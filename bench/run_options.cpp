/*
 * Turns command-line options into the plan that the benchmark programs run, and describes that
 * plan above their tables. AddRunOptions binds the options, parsing fills them in, and MakePlan
 * then resolves the defaults and --quick. PrintPreamble prints the resolved plan, so it shows the
 * values in force and not those typed.
 */
#include "run_options.h"

#include <unistd.h>

#include <algorithm>
#include <ostream>

#include "blast_checker.h"
#include "machine.h"

namespace bench {

namespace {

constexpr Window kQuickWindow{0.03, 0.1};
constexpr int kMaxSimulators = 4;

// Leaves one core free for the client: 8 cores give 7, capped at 4; a single core gives 0, raised
// to 1. A failed sysconf returns -1 and also ends at 1.
int DefaultSimulators() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp<long>(cores - 1, 1, kMaxSimulators));
}

}  // namespace

// The app keeps references to these fields and writes them while parsing, so options must outlive
// the parse.
void AddRunOptions(CLI::App& app, RunOptions& options) {
  app.add_flag("--quick", options.quick, "Short windows and one repetition: a smoke run");
  app.add_option("--seconds", options.window.measureSeconds, "Measured seconds per client run")
      ->check(CLI::PositiveNumber);
  app.add_option("--warmup", options.window.warmupSeconds, "Warm-up seconds per client run")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--repetitions", options.repetitions,
                 "Runs per client and cell; the median counts")
      ->check(CLI::Range(1, 99));
  app.add_option("--simulators", options.simulators,
                 "Simulator threads per cell (default: cores - 1, at most 4)")
      ->check(CLI::Range(1, 64));
  app.add_option("--payloads", options.payloadSizes, "Blast payload sizes in bytes")
      ->delimiter(',')
      ->check(CLI::Range(8, 1 << 20));
  app.add_option("--sessions", options.sessionCounts, "Session counts")
      ->delimiter(',')
      ->check(CLI::Range(1, 5000));
}

Plan MakePlan(const RunOptions& options, std::vector<ClientFactory> clients) {
  Plan plan;
  plan.cells = AllCells(options.payloadSizes, options.sessionCounts);
  plan.clients = std::move(clients);
  // --quick wins over --seconds, --warmup and --repetitions, even when they are given.
  plan.window = options.quick ? kQuickWindow : options.window;
  plan.repetitions = options.quick ? 1 : options.repetitions;
  plan.simulators = options.simulators > 0 ? options.simulators : DefaultSimulators();
  return plan;
}

void PrintPreamble(const char* title, const Plan& plan, std::ostream& out) {
  out << title << "\n\nMachine: " << MachineDescription()
      << ".\nEach client run: " << plan.window.warmupSeconds
      << " s warm-up (and until every connection has two payloads), " << plan.window.measureSeconds
      << " s measured; median of " << plan.repetitions << " runs, clients interleaved; "
      << "up to " << plan.simulators << " simulator threads per cell. Every payload checked "
      << "for length, order and its sequence at both ends; every " << kFullCheckInterval
      << "th also byte by byte.\n\n";
}

}  // namespace bench
