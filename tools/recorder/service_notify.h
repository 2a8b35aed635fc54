// Telling systemd how the service is doing (Type=notify): ready after start, reloading,
// stopping, a status line, and the watchdog's keep-alive at half its interval. Without
// systemd (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace netsession::recorder {

class ServiceNotifier {
 public:
  ServiceNotifier();

  void Ready(const std::string& status);
  void Reloading();
  void Stopping();
  // Sends the watchdog keep-alive when it is due; call it from the main loop. The status line
  // is made only then.
  void Tick(const std::function<std::string()>& status);

 private:
  uint64_t watchdogMicros_ = 0;  // 0: no watchdog
  uint64_t nextPingMicros_ = 0;
};

}  // namespace netsession::recorder
