// One HTTP request and its answer as the recorder's routes see them, apart from the server
// that carries them: plain values in, plain values (or a body read piece by piece) out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace netsession::recorder {

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::map<std::string, std::string> query;
  std::string authorization;  // the Authorization header, empty when absent
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // In place of `body`, for answers too large to hold: fills at most `size` bytes of `buffer`
  // and returns how many, 0 at the end, or -1 when the body cannot be completed.
  std::function<long(char* buffer, size_t size)> stream;
  // In place of all the above, for answers that read the disk: the work that makes the
  // answer, done (with the answer's stream) on a thread of its own.
  std::function<HttpResponse()> deferred;
};

inline HttpResponse TextResponse(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(text);
  if (response.body.empty() || response.body.back() != '\n') response.body += '\n';
  return response;
}

}  // namespace netsession::recorder
