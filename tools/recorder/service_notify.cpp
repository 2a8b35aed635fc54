/*
 * Sends the service's state to systemd; the keep-alive is paced by a monotonic clock and stays off
 * unless the watchdog is enabled for this process.
 */
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include "steady_clock.h"

namespace netsession::recorder {

ServiceNotifier::ServiceNotifier() {
  uint64_t interval = 0;
  if (sd_watchdog_enabled(0, &interval) > 0) watchdogMicros_ = interval;
}

void ServiceNotifier::Ready(const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void ServiceNotifier::Reloading() {
  sd_notify(0, "RELOADING=1");
}

void ServiceNotifier::Stopping() {
  sd_notify(0, "STOPPING=1");
}

void ServiceNotifier::Tick(const std::function<std::string()>& status) {
  if (watchdogMicros_ == 0) return;
  const uint64_t now = SteadyMicros();
  if (now < nextPingMicros_) return;
  // With a 30 s interval the next ping is due after 15 s; the first Tick pings at once.
  nextPingMicros_ = now + watchdogMicros_ / 2;
  sd_notify(0, ("WATCHDOG=1\nSTATUS=" + status()).c_str());
}

}  // namespace netsession::recorder
