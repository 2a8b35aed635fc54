#include "status_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

#include "status_routes.h"
#include "steady_clock.h"

namespace netsession::recorder {
namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;
// How often late requests are looked for: a tenth of a second past the deadline at most.
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
// Room for a request line and headers; a larger request gets an error answer.
constexpr size_t kConnectionMemory = 32 * 1024;
constexpr size_t kStreamBlock = 64 * 1024;

std::map<std::string, std::string> QueryOf(MHD_Connection* connection) {
  std::map<std::string, std::string> query;
  MHD_get_connection_values(
      connection, MHD_GET_ARGUMENT_KIND,
      [](void* out, MHD_ValueKind, const char* key, const char* value) {
        (*static_cast<std::map<std::string, std::string>*>(out))[key] = value ? value : "";
        return MHD_YES;
      },
      &query);
  return query;
}

// What the server keeps of one request between libmicrohttpd's calls.
struct RequestState {
  std::shared_ptr<DeferredAnswer> deferred;
};

// A deferred answer's body is read from it; the response keeps it alive until freed.
MHD_Response* StreamFrom(std::shared_ptr<DeferredAnswer> deferred) {
  auto* owner = new std::shared_ptr<DeferredAnswer>(std::move(deferred));
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, kStreamBlock,
      [](void* self, uint64_t, char* buffer, size_t size) -> ssize_t {
        return (*static_cast<std::shared_ptr<DeferredAnswer>*>(self))->Read(buffer, size);
      },
      owner, [](void* self) { delete static_cast<std::shared_ptr<DeferredAnswer>*>(self); });
  if (!response) delete owner;
  return response;
}

// The body is read from `deferred` when it is given, else taken from the answer.
MHD_Response* ToMhd(const HttpResponse& answer, const std::shared_ptr<DeferredAnswer>& deferred) {
  MHD_Response* response = deferred ? StreamFrom(deferred)
                                    : MHD_create_response_from_buffer(
                                          answer.body.size(), const_cast<char*>(answer.body.data()),
                                          MHD_RESPMEM_MUST_COPY);
  if (!response) return nullptr;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  return response;
}

MHD_Result Queue(MHD_Connection* connection, const HttpResponse& answer,
                 const std::shared_ptr<DeferredAnswer>& deferred) {
  MHD_Response* response = ToMhd(answer, deferred);
  if (!response) return MHD_NO;
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

// libmicrohttpd's callbacks, on its threads; each hands over to the server.
struct ServerCallbacks {
  static MHD_Result Request(void* self, MHD_Connection* connection, const char* url,
                            const char* method, const char*, const char*, size_t* uploadSize,
                            void** requestContext) {
    auto* server = static_cast<StatusServer*>(self);
    if (*requestContext == nullptr) {
      // The headers are in: the request has arrived, and its answer is not cut off.
      *requestContext = new RequestState;
      server->SetDeadline(connection, StatusServer::kNoDeadline);
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;  // no route takes a body; it is read and ignored
      return MHD_YES;
    }
    auto* state = static_cast<RequestState*>(*requestContext);
    if (state->deferred) {
      // Resumed: the answer is ready, or the connection was suspended again.
      std::optional<DeferredAnswer::Taken> taken = state->deferred->Take();
      if (!taken) return MHD_YES;
      return Queue(connection, taken->answer, taken->streams ? state->deferred : nullptr);
    }
    HttpResponse answer = server->Answer(connection, url, method);
    if (answer.deferred) {
      state->deferred = server->Defer(connection, std::move(answer.deferred));
      if (state->deferred) return MHD_YES;
      answer = TextResponse(503, "busy: too many answers read the disk now; try again");
    }
    return Queue(connection, answer, nullptr);
  }

  static void Connection(void* self, MHD_Connection* connection, void**,
                         MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<StatusServer*>(self);
    std::lock_guard lock(server->mutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      server->connections_[connection] = {
          info ? info->connect_fd : -1,
          SteadyMicros() + server->limits_.requestSeconds * kMicrosPerSecond};
    } else {
      // Told before the socket is closed, so a descriptor in the table is still this one's.
      server->connections_.erase(connection);
    }
  }

  static void Completed(void* self, MHD_Connection* connection, void** requestContext,
                        MHD_RequestTerminationCode) {
    auto* server = static_cast<StatusServer*>(self);
    auto* state = static_cast<RequestState*>(*requestContext);
    if (state && state->deferred) state->deferred->Cancel();
    delete state;
    *requestContext = nullptr;
    server->SetDeadline(connection,
                        SteadyMicros() + server->limits_.requestSeconds * kMicrosPerSecond);
  }
};

StatusServer::StatusServer(StatusFn status, ServerLimits limits)
    : StatusServer(StatusRoutes({std::move(status), "", nullptr}), limits) {}

StatusServer::StatusServer(RouteFn route, ServerLimits limits)
    : route_(std::move(route)), limits_(limits) {}

StatusServer::~StatusServer() {
  Stop();
}

int StatusServer::Start(const std::string& host, uint16_t port, std::string* error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int lookup = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0 || !found) {
    *error = "cannot listen on " + host + ":" + service + ": " + ::gai_strerror(lookup);
    return -1;
  }
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (found->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(
      flags, port, nullptr, nullptr, &ServerCallbacks::Request, this, MHD_OPTION_SOCK_ADDR,
      found->ai_addr, MHD_OPTION_THREAD_POOL_SIZE, limits_.threads, MHD_OPTION_CONNECTION_LIMIT,
      limits_.maxConnections, MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_CONNECTION,
      &ServerCallbacks::Connection, this, MHD_OPTION_NOTIFY_COMPLETED, &ServerCallbacks::Completed,
      this, MHD_OPTION_END);
  ::freeaddrinfo(found);
  if (!daemon_) {
    *error = "cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
    return -1;
  }
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  stopping_ = false;
  sweeper_ = std::thread([this] { CutOffLateRequests(); });
  return bound ? bound->port : port;
}

// Suspended connections must be resumed before the server stops; the deferred answers'
// threads end after it. Suspending and resuming take the library's own locks, so they are
// never done under this server's lock, which its callbacks take.
void StatusServer::Stop() {
  if (!daemon_) return;
  std::vector<std::shared_ptr<DeferredAnswer>> running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    running = deferred_;
  }
  for (const auto& deferred : running) deferred->Release();
  wake_.notify_all();
  sweeper_.join();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  deferred_.clear();
}

std::shared_ptr<DeferredAnswer> StatusServer::Defer(MHD_Connection* connection,
                                                    std::function<HttpResponse()> work) {
  auto deferred = std::make_shared<DeferredAnswer>(connection, std::move(work));
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || deferred_.size() >= limits_.maxDeferred) return nullptr;
    deferred_.push_back(deferred);
  }
  deferred->Start();
  return deferred;
}

HttpResponse StatusServer::Answer(MHD_Connection* connection, const char* url, const char* method) {
  HttpRequest request;
  request.method = method;
  request.path = url;
  request.query = QueryOf(connection);
  const char* authorization =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (authorization) request.authorization = authorization;
  try {
    return route_(request);
  } catch (const std::exception& failure) {
    return TextResponse(500, std::string("internal error: ") + failure.what());
  }
}

void StatusServer::SetDeadline(MHD_Connection* connection, uint64_t deadlineMicros) {
  std::lock_guard lock(mutex_);
  const auto found = connections_.find(connection);
  if (found != connections_.end()) found->second.deadlineMicros = deadlineMicros;
}

// The server's own time-out counts silence only, so a client that sends a byte now and then
// would hold its connection for ever: past its deadline the socket is shut down, which the
// server sees as the client leaving and closes.
void StatusServer::CutOffLateRequests() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kSweepInterval, [this] { return stopping_; })) {
    // A finished answer no request holds any more is let go (its thread has ended).
    std::erase_if(deferred_, [](const std::shared_ptr<DeferredAnswer>& deferred) {
      return deferred->Finished() && deferred.use_count() == 1;
    });
    const uint64_t now = SteadyMicros();
    for (auto& [connection, state] : connections_) {
      if (state.deadlineMicros == kNoDeadline || state.deadlineMicros > now || state.fd < 0) {
        continue;
      }
      ::shutdown(state.fd, SHUT_RDWR);
      state.deadlineMicros = kNoDeadline;
    }
  }
}

}  // namespace netsession::recorder
