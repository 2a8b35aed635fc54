/*
 * Turns SIGINT and SIGTERM into a flag that the program polls.
 */
#include "stop_signal.h"

#include <signal.h>

namespace netsession::cli {
namespace {

// A handler can interrupt the program anywhere, so it does no more than store to this type.
volatile sig_atomic_t stopRequested = 0;

void OnStop(int) {
  stopRequested = 1;
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  stop.sa_flags = SA_RESETHAND;  // the second signal takes its default action
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return stopRequested != 0;
}

}  // namespace netsession::cli
