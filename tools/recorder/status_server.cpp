#include "status_server.h"

#include <httplib.h>

#include <chrono>

#include "metrics.h"
#include "recording/wall_clock.h"
#include "status_json.h"
#include "status_page.h"

namespace netsession::recorder {
namespace {

constexpr size_t kServerThreads = 2;
// The group's thread publishes a snapshot every second; one this old means it is stuck.
constexpr int64_t kStaleMicros = 10000000;

}  // namespace

StatusServer::StatusServer(StatusFn status) : status_(std::move(status)) {}

StatusServer::~StatusServer() {
  Stop();
}

int StatusServer::Start(const std::string& host, uint16_t port, std::string* error) {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(StatusPage(status_()), "text/html; charset=utf-8");
  });
  server_->Get("/api/devices", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(DevicesJson(status_()), "application/json");
  });
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(MetricsText(status_()), "text/plain; version=0.0.4");
  });
  server_->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    const bool fresh = recording::WallClockMicros() - status_().takenMicros < kStaleMicros;
    response.status = fresh ? 200 : 503;
    response.set_content(fresh ? "ok\n" : "the recorder loop is not running\n", "text/plain");
  });
  const int bound =
      port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port);
    server_.reset();
    return -1;
  }
  // A stop that comes before the listening loop runs is lost, and a loop blocked in accept
  // may not see it: the loop wakes every idle interval, and Stop repeats itself until the
  // loop has ended.
  server_->set_idle_interval(std::chrono::milliseconds(100));
  listening_ = true;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listening_ = false;
  });
  return bound;
}

void StatusServer::Stop() {
  if (!server_) return;
  while (listening_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace netsession::recorder
