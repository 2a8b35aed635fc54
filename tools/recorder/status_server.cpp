#include "status_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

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

MHD_Response* ToMhd(HttpResponse& answer) {
  MHD_Response* response = nullptr;
  if (answer.stream) {
    auto* stream = new std::function<long(char*, size_t)>(std::move(answer.stream));
    response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, kStreamBlock,
        [](void* self, uint64_t, char* buffer, size_t size) -> ssize_t {
          const long got = (*static_cast<std::function<long(char*, size_t)>*>(self))(buffer, size);
          if (got < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
          return got == 0 ? MHD_CONTENT_READER_END_OF_STREAM : got;
        },
        stream, [](void* self) { delete static_cast<std::function<long(char*, size_t)>*>(self); });
    if (!response) delete stream;
  } else {
    response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                               MHD_RESPMEM_MUST_COPY);
  }
  if (!response) return nullptr;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  return response;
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
      static int arrived;
      *requestContext = &arrived;
      server->SetDeadline(connection, StatusServer::kNoDeadline);
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;  // no route takes a body; it is read and ignored
      return MHD_YES;
    }
    HttpResponse answer = server->Answer(connection, url, method);
    MHD_Response* response = ToMhd(answer);
    if (!response) return MHD_NO;
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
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

  static void Completed(void* self, MHD_Connection* connection, void**,
                        MHD_RequestTerminationCode) {
    auto* server = static_cast<StatusServer*>(self);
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
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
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

void StatusServer::Stop() {
  if (!daemon_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  sweeper_.join();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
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
