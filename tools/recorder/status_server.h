// The HTTP side: "/" the status page, "/api/devices" JSON, "/metrics" for Prometheus and
// "/healthz" for probes, served by two threads from the recorder's latest snapshot. It has
// no authentication and changes nothing, and listens on loopback unless told otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device_status.h"

namespace httplib {
class Server;
}

namespace netsession::recorder {

class StatusServer {
 public:
  using StatusFn = std::function<RecorderStatus()>;

  explicit StatusServer(StatusFn status);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds and starts serving; the bound port (the chosen one for port 0), or -1 with `error`.
  int Start(const std::string& host, uint16_t port, std::string* error);
  void Stop();

 private:
  StatusFn status_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listening_{false};
};

}  // namespace netsession::recorder
