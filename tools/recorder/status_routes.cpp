/*
 * Maps a request's path to an answer built from one snapshot taken at its start. Probes, metrics
 * and JSON are answered at once, while pages and footage are returned as work for the server to
 * run later. That work owns a copy of the snapshot and a share of the Routes object, so it stays
 * valid after the request call has returned and even after the route function is gone. One segment
 * index cache serves the pages and the footage alike.
 */
#include "status_routes.h"

#include <memory>
#include <optional>

#include "footage.h"
#include "index_cache.h"
#include "metrics.h"
#include "readiness.h"
#include "recording/wall_clock.h"
#include "status_json.h"
#include "status_page.h"

namespace netsession::recorder {
namespace {

// Arrays rather than pointers, because sizeof is used on them below; it counts the closing zero,
// hence each "- 1".
constexpr char kDevicePages[] = "/devices/";
constexpr char kDeviceApi[] = "/api/devices/";
constexpr char kRecordingSuffix[] = "/recording";

// no-store keeps browsers and proxies from showing an old snapshot as the current one.
HttpResponse Typed(std::string body, const char* contentType) {
  HttpResponse response;
  response.body = std::move(body);
  response.contentType = contentType;
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// Tests only that the loop runs, so a recorder that is running but not ready still answers 200
// here and 503 on /readyz.
HttpResponse Health(const RecorderStatus& status, int64_t now) {
  return LoopRunning(status, now) ? TextResponse(200, "ok")
                                  : TextResponse(503, "the recorder loop is not running");
}

HttpResponse Ready(const RecorderStatus& status, int64_t now) {
  const Readiness readiness = ReadinessOf(status, now);
  if (readiness.ready) return TextResponse(200, "ready");
  std::string text = "not ready:";
  // One reason per line, so a failed probe's body tells what is wrong.
  for (const auto& reason : readiness.reasons) text += "\n" + reason;
  return TextResponse(503, text);
}

// The refusals of the footage routes say what is wrong, never what the token is.
std::optional<HttpResponse> Refusal(const ApiToken* token, const std::string& authorization) {
  // No token object is treated like one that is not configured: footage is refused, not opened.
  const auto verdict = token ? token->Check(authorization) : ApiToken::Verdict::kNotConfigured;
  switch (verdict) {
    case ApiToken::Verdict::kAccepted:
      return std::nullopt;
    case ApiToken::Verdict::kNotConfigured:
      return TextResponse(403,
                          "footage is not served: api_token_file is not set or cannot be read");
    // HTTP asks a 401 to name the scheme it expects; the other refusals are 403, as sending a
    // header would not help or the one sent was wrong.
    case ApiToken::Verdict::kNoCredentials: {
      HttpResponse refused = TextResponse(401, "footage needs an Authorization: Bearer header");
      refused.headers.emplace_back("WWW-Authenticate", "Bearer");
      return refused;
    }
    case ApiToken::Verdict::kWrong:
      return TextResponse(403, "the bearer token is wrong");
  }
  // A verdict outside the cases above refuses, so one added later stays closed until it is
  // handled.
  return TextResponse(403, "refused");
}

// The result points into `status` and is valid only as long as that snapshot is; null when no name
// is equal, case included.
const DeviceStatus* FindDevice(const RecorderStatus& status, const std::string& name) {
  for (const auto& device : status.devices) {
    if (device.name == name) return &device;
  }
  return nullptr;
}

// The pages and the footage read the disk, so they are worked out off the server's threads.
HttpResponse Deferred(std::function<HttpResponse()> work) {
  HttpResponse response;
  response.deferred = std::move(work);
  return response;
}

bool StartsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The length is compared first because the subtraction is unsigned: 3 minus 10 would wrap to a
  // huge position.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Has to be owned by a shared_ptr, as StatusRoutes makes it; otherwise shared_from_this throws in
// the deferred routes. Without an output folder there is no index cache, and the routes that need
// it are refused or not found.
class Routes : public std::enable_shared_from_this<Routes> {
 public:
  explicit Routes(RouteSources sources)
      : sources_(std::move(sources)),
        indexes_(sources_.outputDir.empty() ? nullptr
                                            : std::make_unique<IndexCache>(sources_.outputDir)) {}

  HttpResponse Answer(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      HttpResponse refused = TextResponse(405, "only GET and HEAD are served");
      refused.headers.emplace_back("Allow", "GET, HEAD");
      return refused;
    }
    // Taken once, so all parts of an answer agree even if the recorder moves on meanwhile;
    // deferred work captures it by value.
    const RecorderStatus snapshot = sources_.status();
    const int64_t now = recording::WallClockMicros();
    const std::string& path = request.path;
    if (path == "/healthz") return Health(snapshot, now);
    if (path == "/readyz") return Ready(snapshot, now);
    if (path == "/api/devices") return Typed(DevicesJson(snapshot, now), "application/json");
    if (path == "/metrics") return Typed(MetricsText(snapshot, now), "text/plain; version=0.0.4");
    if (path == "/") {
      const auto found = request.query.find("filter");
      const std::string filter = found == request.query.end() ? "" : found->second;
      // The lambda holds `self` because Segments returns a function with a bare `this`, which is
      // used only while this work runs.
      return Deferred([self = shared_from_this(), snapshot, now, filter] {
        return Typed(StatusPage(snapshot, now, filter, self->Segments()),
                     "text/html; charset=utf-8");
      });
    }
    if (indexes_ && StartsWith(path, kDevicePages)) {
      const std::string name = path.substr(sizeof kDevicePages - 1);
      return Deferred(
          [self = shared_from_this(), snapshot, name] { return self->DevicePage(snapshot, name); });
    }
    if (indexes_ && StartsWith(path, kDeviceApi) && EndsWith(path, kRecordingSuffix)) {
      const size_t start = sizeof kDeviceApi - 1;
      // For "/api/devices/cam1/recording" the 27 characters less 13 for the prefix and 10 for the
      // suffix leave the 4 of "cam1".
      const std::string name =
          path.substr(start, path.size() - start - (sizeof kRecordingSuffix - 1));
      // Checked before the device is looked up, so a caller without the token gets the same
      // refusal whether or not the device exists, and no disk work starts.
      if (auto refused = Refusal(sources_.token, request.authorization)) return *refused;
      return Deferred([self = shared_from_this(), snapshot, name, query = request.query] {
        return self->Footage(snapshot, name, query);
      });
    }
    // Reached only without an output folder, as the branch above takes these paths otherwise; it
    // gives the reason instead of a plain 404.
    if (StartsWith(path, kDeviceApi) && EndsWith(path, kRecordingSuffix)) {
      return TextResponse(403, "footage is not served: the recorder has no output folder");
    }
    return TextResponse(404, "no such page: " + path);
  }

 private:
  SegmentsFn Segments() {
    if (!indexes_) return nullptr;
    return [this](const std::string& device) { return indexes_->Of(device); };
  }

  // Only a configured device's name reaches the disk, so a name cannot point elsewhere.
  HttpResponse DevicePage(const RecorderStatus& snapshot, const std::string& name) {
    const DeviceStatus* device = FindDevice(snapshot, name);
    if (!device) return TextResponse(404, "no device named " + name);
    // The qualifier is needed: inside the class the plain name means this member, not the free
    // function that renders the page.
    return Typed(recorder::DevicePage(snapshot, *device, *indexes_->Of(name)),
                 "text/html; charset=utf-8");
  }

  HttpResponse Footage(const RecorderStatus& snapshot, const std::string& name,
                       const std::map<std::string, std::string>& query) {
    // The same check as for the page, ahead of the folder lookup; only whether the device is known
    // matters here, so the pointer is not kept.
    if (!FindDevice(snapshot, name)) return TextResponse(404, "no device named " + name);
    return FootageResponse(name, indexes_->FolderOf(name), *indexes_->Of(name), query);
  }

  const RouteSources sources_;
  // Built from sources_.outputDir, so it has to stay declared after sources_: members are
  // initialised in declaration order.
  const std::unique_ptr<IndexCache> indexes_;
};

}  // namespace

// Copies of the returned function share one Routes and thus one index cache, which lives until the
// last copy and the last deferred answer are gone.
RouteFn StatusRoutes(RouteSources sources) {
  auto routes = std::make_shared<Routes>(std::move(sources));
  return [routes](const HttpRequest& request) { return routes->Answer(request); };
}

}  // namespace netsession::recorder
