#include "transport/connect.h"

#include <cstdio>
#include <cstring>

#include "netsession.h"
#include "platform/platform.h"

namespace netsession {
namespace {

bool LooksUpAddress(const char* host, const uint32_t* knownAddress, uint32_t* address) {
  if (knownAddress != nullptr) {
    *address = *knownAddress;
    return true;
  }
  if (TEV_IsDottedQuad(host, static_cast<int32_t>(std::strlen(host))) == 1) {
    // Dotted text is converted as it stands; a text it cannot convert simply fails to connect.
    *address = platform::ParseDottedAddress(host);
    return true;
  }
  return platform::ResolveHostAddress(host, address);
}

// A connect that a signal interrupted goes on in the background, as one in progress does.
bool IsInProgress(int32_t error) {
  return error == platform::kErrInProgress || platform::IsTransientError(error);
}

// Notes the reason, read before anything else can replace it, and leaves no socket open.
int32_t GiveUp(ConnectFailure* failure, int32_t step, int32_t error, int32_t socket) {
  if (failure != nullptr) *failure = ConnectFailure{step, error};
  if (socket != platform::kInvalidSocket) TEV_CloseSocket(socket);
  return -1;
}

}  // namespace

int32_t TEV_ASyncConnectTCPSocket(int32_t* socketVariable, const char* host, int32_t port,
                                  ConnectFailure* failure, const uint32_t* knownAddress) {
  const int32_t socket = platform::OpenTcpSocket();
  if (socket == platform::kInvalidSocket) {
    return GiveUp(failure, NETSESSION_STEP_CONNECT, platform::LastError(), socket);
  }
  uint32_t address = 0;
  if (!LooksUpAddress(host, knownAddress, &address)) {
    return GiveUp(failure, NETSESSION_STEP_NAME_LOOKUP, platform::LastError(), socket);
  }
  if (platform::SetNonBlocking(socket) == -1) {
    const int32_t error = platform::LastError();
    std::fprintf(stderr, "Error ioctlsocket(..., F_GETFL) (%d)\n", error);
    return GiveUp(failure, NETSESSION_STEP_CONNECT, error, socket);
  }
  if (platform::ConnectSocket(socket, address, TcpPortOf(port)) >= 0) {
    *socketVariable = socket;
    return 0;
  }
  const int32_t error = platform::LastError();
  if (IsInProgress(error)) {
    *socketVariable = socket;
    return 1;
  }
  std::fprintf(stderr, "Error connecting on TEV_ASyncConnectTCPSocket %d\n", error);
  return GiveUp(failure, NETSESSION_STEP_CONNECT, error, socket);
}

int32_t TEV_CloseSocket(int32_t socket) {
  return platform::CloseSocket(socket);
}

}  // namespace netsession
