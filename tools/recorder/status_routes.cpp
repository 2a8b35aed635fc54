#include "status_routes.h"

#include "metrics.h"
#include "readiness.h"
#include "recording/wall_clock.h"
#include "status_json.h"
#include "status_page.h"

namespace netsession::recorder {
namespace {

HttpResponse Typed(std::string body, const char* contentType) {
  HttpResponse response;
  response.body = std::move(body);
  response.contentType = contentType;
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

HttpResponse Health(const RecorderStatus& status, int64_t now) {
  return LoopRunning(status, now) ? TextResponse(200, "ok")
                                  : TextResponse(503, "the recorder loop is not running");
}

HttpResponse Ready(const RecorderStatus& status, int64_t now) {
  const Readiness readiness = ReadinessOf(status, now);
  if (readiness.ready) return TextResponse(200, "ready");
  std::string text = "not ready:";
  for (const auto& reason : readiness.reasons) text += "\n" + reason;
  return TextResponse(503, text);
}

}  // namespace

RouteFn StatusRoutes(std::function<RecorderStatus()> status) {
  return [status = std::move(status)](const HttpRequest& request) -> HttpResponse {
    if (request.method != "GET" && request.method != "HEAD") {
      HttpResponse refused = TextResponse(405, "only GET and HEAD are served");
      refused.headers.emplace_back("Allow", "GET, HEAD");
      return refused;
    }
    const RecorderStatus snapshot = status();
    const int64_t now = recording::WallClockMicros();
    if (request.path == "/healthz") return Health(snapshot, now);
    if (request.path == "/readyz") return Ready(snapshot, now);
    if (request.path == "/") return Typed(StatusPage(snapshot, now), "text/html; charset=utf-8");
    if (request.path == "/api/devices")
      return Typed(DevicesJson(snapshot, now), "application/json");
    if (request.path == "/metrics") {
      return Typed(MetricsText(snapshot), "text/plain; version=0.0.4");
    }
    return TextResponse(404, "no such page: " + request.path);
  };
}

}  // namespace netsession::recorder
