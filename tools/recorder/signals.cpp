/*
 * Turns process signals into two flags that the recorder polls, one for stopping and one for
 * reloading, once InstallSignalHandlers has run.
 */
#include "signals.h"

#include <signal.h>

namespace netsession::recorder {
namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t reloadRequested = 0;

void OnStop(int) {
  stopRequested = 1;
}

void OnReload(int) {
  reloadRequested = 1;
}

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  // SA_RESETHAND restores the default action after the first signal; without SA_RESTART a blocked
  // call can return early with EINTR.
  Install(SIGINT, OnStop, SA_RESETHAND);
  Install(SIGTERM, OnStop, SA_RESETHAND);
  Install(SIGHUP, OnReload, SA_RESTART);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return stopRequested != 0;
}

bool TakeReloadRequest() {
  if (!reloadRequested) return false;
  // Cleared before the caller reloads, so a SIGHUP during the reload is kept for the next call.
  reloadRequested = 0;
  return true;
}

}  // namespace netsession::recorder
