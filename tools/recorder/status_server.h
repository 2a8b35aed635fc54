// The HTTP side: an event-driven server (libmicrohttpd on epoll, a small pool of threads)
// that hands every request to the recorder's routes. Connections are capped, an idle one is
// closed after a few seconds, and a request that has not arrived whole within its deadline
// is cut off, so that idle or slow clients cannot hold up the health check. Answers that
// read the disk are deferred to threads of their own (deferred_answer.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deferred_answer.h"
#include "device_status.h"
#include "http_exchange.h"
#include "status_routes.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace netsession::recorder {

struct ServerLimits {
  unsigned maxConnections = 4096;
  unsigned idleSeconds = 5;      // a connection with nothing sent or received is closed
  unsigned requestSeconds = 10;  // from connecting, or the last answer, to a whole request
  unsigned threads = 2;
  unsigned maxDeferred = 16;  // answers that read the disk at once; more get a 503
};

class StatusServer {
 public:
  using StatusFn = std::function<RecorderStatus()>;

  // Serves the status routes (see status_routes.h) of `status`, without the ones that read
  // the disk.
  explicit StatusServer(StatusFn status, ServerLimits limits = {});
  // Serves whatever `route` answers.
  StatusServer(RouteFn route, ServerLimits limits);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds and starts serving; the bound port (the chosen one for port 0), or -1 with `error`.
  int Start(const std::string& host, uint16_t port, std::string* error);
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    uint64_t deadlineMicros = 0;  // 0 while a request is being answered
  };
  static constexpr uint64_t kNoDeadline = 0;

  friend struct ServerCallbacks;

  HttpResponse Answer(MHD_Connection* connection, const char* url, const char* method);
  void SetDeadline(MHD_Connection* connection, uint64_t deadlineMicros);
  // Starts `work` on a thread of its own; null when too many run or the server stops.
  std::shared_ptr<DeferredAnswer> Defer(MHD_Connection* connection,
                                        std::function<HttpResponse()> work);
  void CutOffLateRequests();

  RouteFn route_;
  const ServerLimits limits_;
  MHD_Daemon* daemon_ = nullptr;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<MHD_Connection*, Connection> connections_;
  std::vector<std::shared_ptr<DeferredAnswer>> deferred_;
  std::thread sweeper_;
};

}  // namespace netsession::recorder
