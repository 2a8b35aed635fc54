// The library's exported entry points: version and session creation.
#include <cstring>

#include "netsession.h"
#include "platform/platform.h"
#include "protocol/state_machine.h"
#include "requests/requests.h"
#include "session/credentials.h"
#include "session/session_ops.h"
#include "transport/connect.h"
#include "transport/send_queue.h"
#include "wire/format.h"

namespace netsession {
namespace {

// The exported functions report the library version and build a session that is ready to be
// polled. Both creation entry points go through one routine, which allocates a single record,
// installs its operation table and send queue, then checks and stores the caller's settings and
// derives the credential block. The order matters, because the failure path destroys the queue
// before it frees the record. Nothing connects here: the zero-filled state equals STATE_CONNECT,
// so the first Process call starts the connection.
constexpr int32_t kVersion[4] = {NETSESSION_VERSION_MAJOR, NETSESSION_VERSION_MINOR,
                                 NETSESSION_VERSION_PATCH, NETSESSION_VERSION_BUILD};

// Copies `text` with its terminator when it fits in `capacity` bytes.
bool CopyBounded(char* field, size_t capacity, const char* text) {
  // A text of exactly `capacity` characters is refused, since its terminator would not fit: a
  // 16-byte field takes at most 15 characters. A refused text leaves the field untouched.
  size_t length = std::strlen(text);
  if (length >= capacity) return false;
  std::memcpy(field, text, length + 1);
  return true;
}

void InstallOperations(NetSession* session) {
  session->Close = Close;
  session->Release = Release;
  session->SendAudio = SendAudio;
  session->SendAudioEx = SendAudioEx;
  session->SendCtrl = SendCtrl;
  session->Process = Process;
  session->Wait = Wait;
}

// Stops at the first setting that does not fit, leaving the record partly filled, so the caller
// must discard it on false. The password is only measured here.
bool StoreSettings(NetSession* session, const char* host, int32_t port, const char* auxName,
                   const char* userName, const char* password) {
  if (!CopyBounded(session->host, sizeof session->host, host)) return false;
  session->port = TcpPortOf(port);
  // A null auxName is allowed and leaves the zero-filled field as an empty string.
  if (auxName != nullptr && !CopyBounded(session->auxName, sizeof session->auxName, auxName)) {
    return false;
  }
  if (!CopyBounded(session->userName, sizeof session->userName, userName)) return false;
  return std::strlen(password) < kPasswordCapacity;
}

void StoreServiceFlags(NetSession* session, int32_t flags) {
  // Bit i becomes element i as 0 or 1: flags 0x04 sets only element 2, and higher bits are
  // ignored.
  for (int i = 0; i < format::kServiceCount; ++i) {
    session->serviceFlags[i] = (flags >> i) & 1;
  }
}

NetSession* Create(const char* host, int32_t port, int32_t streamMode, const char* auxName,
                   const char* userName, const char* password, int32_t flags) {
  if (host == nullptr || userName == nullptr || password == nullptr) return nullptr;
  // One zero-filled allocation holds everything the session will ever need.
  auto* session = static_cast<NetSession*>(platform::AllocateZeroedPages(sizeof(NetSession)));
  if (session == nullptr) return nullptr;
  platform::StartupSockets();
  InstallOperations(session);
  // Zero could be a real descriptor, and Close closes any socket that is not negative, so the zero
  // fill cannot mean "none".
  session->socket = platform::kInvalidSocket;
  InitSendQueue(&session->sendQueue);
  if (!StoreSettings(session, host, port, auxName, userName, password)) {
    session->sendQueue.Destroy(&session->sendQueue);
    platform::FreePages(session, sizeof(NetSession));
    return nullptr;
  }
  // Only the low byte is kept: 0x102 is stored as 2.
  session->streamMode = static_cast<uint8_t>(streamMode);
  const uint8_t noExtra[kCredentialExtraSize] = {};
  BuildCredentials(password, session->credentials, noExtra);
  StoreServiceFlags(session, flags);
  session->audioSequence = 0;
  return session;
}

}  // namespace
}  // namespace netsession

extern "C" {

// `version` must have room for four int32_t values.
NETSESSION_API int32_t* NETSESSION_GetVersion(int32_t* version) {
  std::memcpy(version, netsession::kVersion, sizeof netsession::kVersion);
  return version;
}

NETSESSION_API NetSession* NETSESSION_Init(const char* host, int32_t port, const char* auxName,
                                           const char* userName, const char* password,
                                           int32_t flags) {
  return netsession::Create(host, port, netsession::format::kStreamModeDefault, auxName, userName,
                            password, flags);
}

NETSESSION_API NetSession* NETSESSION_InitEx(const char* host, int32_t port, int32_t streamMode,
                                             const char* auxName, const char* userName,
                                             const char* password, int32_t flags) {
  return netsession::Create(host, port, streamMode, auxName, userName, password, flags);
}

}  // extern "C"
