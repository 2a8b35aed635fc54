// netsession-devsim: the device simulator as a program. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "descriptor_limit.h"
#include "devsim.h"
#include "program_options.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
  stopRequested = 1;
}

// Without SA_RESTART, so that the signal ends the wait it interrupts.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

constexpr int kRoundMs = 200;
// As many connections as a loop can serve; the hard limit may allow fewer.
constexpr rlim_t kDescriptorsWanted = 1 << 16;

}  // namespace

int main(int argc, char** argv) {
  devsim::ProgramSetup setup;
  if (const auto exitCode = devsim::ParseProgramOptions(argc, argv, setup)) return *exitCode;
  if (!setup.quiet) {
    setup.options.log = [](std::string_view line) {
      std::cerr << "netsession-devsim: " << line << std::endl;
    };
  }
  if (setup.options.accounts.empty()) {
    std::cerr << "netsession-devsim: no accounts given; every login is refused\n";
  }
  devsim::RaiseDescriptorLimit(kDescriptorsWanted);
  devsim::Simulator simulator(setup.options);
  if (!simulator.Start()) {
    std::cerr << "netsession-devsim: cannot start\n";
    return 1;
  }
  // The port on stdout alone, for scripts that asked for an ephemeral one.
  std::printf("%u\n", static_cast<unsigned>(simulator.Port()));
  std::fflush(stdout);
  InstallStopHandlers();
  while (stopRequested == 0) simulator.RunOnce(kRoundMs);
  simulator.Stop();
  return 0;
}
