// bench/many_sessions: hosts of many sessions on one thread. The session group, a
// hand-written epoll client with the library's read pattern, and the per-session loop that
// the documentation recommended before the group, each on the same devices, one after
// another, repetition by repetition.
#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <memory>

#include "descriptor_limit.h"
#include "epoll_host.h"
#include "group_host.h"
#include "machine.h"
#include "many_report.h"
#include "scenario.h"
#include "session_loop_host.h"

namespace {

// Beside the sessions' sockets: the group's epoll descriptor, pipes, the C library's own.
constexpr rlim_t kSpareDescriptors = 256;

using HostFactory = std::function<std::unique_ptr<bench::ManyHost>()>;

std::vector<HostFactory> HostsFor(const bench::Scenario& scenario) {
  std::vector<HostFactory> hosts{[] { return std::make_unique<bench::GroupHost>(); },
                                 [] { return std::make_unique<bench::EpollHost>(); }};
  // The old loop is compared where the group set out to mend it: many idle sessions, and
  // dead devices.
  if (scenario.letter != 'b') {
    hosts.push_back([] { return std::make_unique<bench::SessionLoopHost>(); });
  }
  return hosts;
}

bool Wanted(const std::string& letters, char letter) {
  return letters.find(letter) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Hosts of many sessions on one thread: the session group, a hand-written epoll "
      "client and the per-session loop"};
  bool quick = false;
  int repetitions = 3;
  std::string letters = "abc";
  app.add_flag("--quick", quick, "A tenth of the sessions, short windows, one repetition");
  app.add_option("--repetitions", repetitions, "Runs per host and scenario; the median counts")
      ->check(CLI::Range(1, 99));
  app.add_option("--scenarios", letters, "Which of a, b and c to run")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  if (quick) repetitions = 1;

  bench::ThreadPlacement placement;
  std::vector<bench::ScenarioRuns> results;
  for (const bench::Scenario& scenario : bench::Scenarios(quick)) {
    if (!Wanted(letters, scenario.letter)) continue;
    const auto needed = static_cast<rlim_t>(scenario.sessions()) + kSpareDescriptors;
    if (devsim::RaiseDescriptorLimit(needed) < needed) {
      std::cerr << "many_sessions: (" << scenario.letter << ") skipped: it needs " << needed
                << " open descriptors and the hard limit (ulimit -Hn) is lower\n";
      continue;
    }
    bench::ScenarioRuns runs{scenario, {}};
    for (const HostFactory& make : HostsFor(scenario)) runs.hosts.push_back({make()->name(), {}});
    results.push_back(std::move(runs));
  }
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    for (bench::ScenarioRuns& runs : results) {
      const auto factories = HostsFor(runs.scenario);
      for (size_t h = 0; h < factories.size(); ++h) {
        const auto host = factories[h]();
        std::string error;
        const auto result = bench::RunScenario(runs.scenario, *host, placement, error);
        if (!result) {
          std::cerr << "many_sessions: (" << runs.scenario.letter << ") " << error << "\n";
          return 1;
        }
        runs.hosts[h].runs.push_back(*result);
      }
    }
  }
  std::cout << "netsession: many sessions on one thread\n\nMachine: " << bench::MachineDescription()
            << ".\n"
            << repetitions << " repetitions, hosts interleaved; medians.\n\n";
  for (const bench::ScenarioRuns& runs : results) bench::PrintScenario(runs, std::cout);
  return 0;
}
