// The routes of the HTTP side, each answered from the recorder's latest snapshot: "/" the
// status page, "/api/devices" JSON, "/metrics" for Prometheus, "/healthz" (the loop runs)
// and "/readyz" (the recorder is doing its job) for probes.
#pragma once

#include <functional>

#include "device_status.h"
#include "http_exchange.h"

namespace netsession::recorder {

using RouteFn = std::function<HttpResponse(const HttpRequest&)>;

RouteFn StatusRoutes(std::function<RecorderStatus()> status);

}  // namespace netsession::recorder
