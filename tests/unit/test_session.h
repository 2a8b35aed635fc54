// Sessions for unit tests over the fake platform, released when they go out of scope.
#pragma once

#include <cstdint>
#include <memory>

#include "netsession.h"

namespace netsession::test {

struct SessionReleaser {
  void operator()(NetSession* session) const {
    if (session != nullptr) session->Release(session);
  }
};

using SessionPtr = std::unique_ptr<NetSession, SessionReleaser>;

inline SessionPtr CreateSession(const char* host, int32_t port, int32_t streamMode,
                                const char* auxName, const char* userName, const char* password,
                                int32_t flags) {
  return SessionPtr(NETSESSION_InitEx(host, port, streamMode, auxName, userName, password, flags));
}

// A plain session with settings that every check accepts.
inline SessionPtr CreateDefaultSession() {
  return CreateSession("127.0.0.1", 8000, 1, "", "user", "pass", 0);
}

}  // namespace netsession::test
