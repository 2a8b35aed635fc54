// The routes of the HTTP side, each answered from the recorder's latest snapshot: "/" the
// status page and "/devices/NAME" the page of one device, "/api/devices" JSON, "/metrics" for
// Prometheus, "/healthz" (the loop runs) and "/readyz" (the recorder is doing its job) for
// probes, and "/api/devices/NAME/recording" the footage of a time range, for a bearer token.
#pragma once

#include <functional>
#include <string>

#include "api_token.h"
#include "device_status.h"
#include "http_exchange.h"

namespace netsession::recorder {

using RouteFn = std::function<HttpResponse(const HttpRequest&)>;

struct RouteSources {
  std::function<RecorderStatus()> status;
  std::string outputDir;            // empty: no coverage, no device pages, no footage
  const ApiToken* token = nullptr;  // null: footage refused
};

RouteFn StatusRoutes(RouteSources sources);

}  // namespace netsession::recorder
