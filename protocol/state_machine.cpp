#include "protocol/state_machine.h"

#include <algorithm>
#include <cstring>

#include "internal_interface/shared_fields.h"
#include "platform/platform.h"
#include "protocol/decode.h"
#include "protocol/diagnostics.h"
#include "protocol/framing.h"
#include "requests/requests.h"
#include "transport/connect.h"
#include "transport/send_queue.h"
#include "wire/format.h"

namespace netsession {
namespace {

using namespace format;

// Now in whole seconds, read at most once per Process and only by a step that checks or sets
// a timer: most calls of an online session check the keep-alive alone.
class StepClock {
 public:
  uint32_t Now() {
    if (!read_) {
      now_ = platform::NowSeconds();
      read_ = true;
    }
    return now_;
  }
  uint32_t TimerFromNow() { return Now() + kTimerSeconds; }
  // Timers hold a reading plus 3 and pass when strictly less than now; 0 means none.
  bool Passed(uint32_t deadline) { return deadline != 0 && deadline < Now(); }

 private:
  bool read_ = false;
  uint32_t now_ = 0;
};

// Every lost connection ends here: closed through the record's own Close, reported once,
// and connected again on the next call. The reason is in the diagnostics already.
uint32_t EndConnection(NetSession* session, uint32_t event) {
  session->Close(session);
  session->state = STATE_CONNECT;
  return event;
}

// Records the reason first: Close makes platform calls of its own, which may replace the error.
uint32_t Fail(NetSession* session, uint32_t event, int32_t step, int32_t platformError) {
  RecordFailure(session, step, platformError);
  return EndConnection(session, event);
}

// The platform error behind a failed request of the session's own: its send's, or "not a
// socket" when the host closed the connection before it could be queued.
int32_t RequestError(int32_t result) {
  return result == kRequestNoSocket ? platform::kErrNotSocket : platform::LastError();
}

// The whole message behind the event about to be reported, for hosts that keep or forward it.
void ExposeMessage(NetSession* session) {
  session->lastMessage = session->rxBuffer;
  session->lastMessageLength = session->messageLength;
}

// The library's senders cannot queue without a socket, but the queue's own operations are
// in the record for anyone to call; whatever waits now belongs to no connection and must not
// leave ahead of the next login request.
void DropStrayPackets(NetSession* session) {
  platform::LockGuard guard(&session->sendQueue.lock);
  EmptyLocked(&session->sendQueue);
}

uint32_t StepConnect(NetSession* session, StepClock& clock) {
  session->receivedBytes = 0;
  DropStrayPackets(session);
  // A group's answer serves this attempt alone; without one the attempt looks the name up.
  const int32_t answer = session->lookupAnswerKind;
  session->lookupAnswerKind = kLookupNone;
  if (answer == kLookupFailed) {
    return Fail(session, EVENT_CONNECT_FAILED, NETSESSION_STEP_NAME_LOOKUP, session->lookupError);
  }
  const uint32_t* knownAddress = answer == kLookupFound ? &session->lookupAddress : nullptr;
  int32_t socket = platform::kInvalidSocket;
  ConnectFailure failure;
  const int32_t result =
      TEV_ASyncConnectTCPSocket(&socket, session->host, session->port, &failure, knownAddress);
  if (result < 0 || result > 1) {
    return Fail(session, EVENT_CONNECT_FAILED, failure.step, failure.error);
  }
  StoreSocket(session, socket);
  if (result == 0) {
    session->state = STATE_CONNECTED;
  } else {
    session->deadline = clock.TimerFromNow();
    session->state = STATE_CONNECTING;
  }
  return EVENT_NONE;
}

uint32_t StepConnecting(NetSession* session, StepClock& clock) {
  if (clock.Passed(session->deadline)) {
    RecordTimeout(session, NETSESSION_STEP_CONNECT);
    return EndConnection(session, EVENT_TIMEOUT);
  }
  const int32_t socket = LoadSocket(session);
  if (socket < 0) {
    return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, platform::kErrNotSocket);
  }
  int ready = 0;
  const int32_t waited =
      platform::WaitSocket(socket, platform::kWaitWrite, 0, kConnectPollMicroseconds, &ready);
  if (waited < 0) {
    if (platform::IsTransientError(platform::LastError())) return EVENT_NONE;
    return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, platform::LastError());
  }
  if (waited == 0) return EVENT_NONE;
  int32_t pending = 0;
  if (platform::PendingSocketError(socket, &pending) != 0) {
    return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, platform::LastError());
  }
  // A refused connection ends here on most systems, reported with its error.
  if (pending != 0) return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_CONNECT, pending);
  session->deadline = clock.TimerFromNow();
  session->state = STATE_CONNECTED;
  return EVENT_NONE;
}

uint32_t StepConnected(NetSession* session, StepClock& clock) {
  const int32_t sent = SendLogin(session);
  if (sent < 0) return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_SEND, RequestError(sent));
  session->state = STATE_LOGIN_WAIT;
  session->deadline = clock.TimerFromNow();
  return EVENT_NONE;
}

static_assert(sizeof(NetSession::deviceInfo) == kDeviceInfoSize,
              "the record keeps the whole block");

// A short reply fills what it has; the rest is zeroed, never left from earlier messages.
void StoreDeviceInfo(NetSession* session) {
  const uint32_t available = static_cast<uint32_t>(session->messageLength) - kOffCtrlPayload;
  const uint32_t copied = std::min(available, kDeviceInfoSize);
  std::memcpy(session->deviceInfo, session->rxBuffer + kOffCtrlPayload, copied);
  std::memset(session->deviceInfo + copied, 0, kDeviceInfoSize - copied);
}

uint32_t LoginAccepted(NetSession* session) {
  StoreDeviceInfo(session);
  session->state = STATE_ONLINE;
  session->deadline = 0;
  const bool talkGranted = (session->deviceInfo[kInfoOffGrantedServices] & kServiceTalkBit) != 0;
  if (LoadServiceFlag(session, kServiceTalk) != 0 && !talkGranted) {
    StoreServiceFlag(session, kServiceTalk, 0);
    return EVENT_LOGIN_OK_NO_TALK;
  }
  return EVENT_LOGIN_OK;
}

uint32_t LoginRefused(NetSession* session) {
  session->state = STATE_LOGIN_FAILED;
  const bool hasReason =
      static_cast<uint32_t>(session->messageLength) >= kOffCtrlPayload + kReasonSize;
  const uint32_t reason = hasReason ? wire::Get32(session->rxBuffer + kOffCtrlPayload) : 0;
  session->diagnostics = NetSessionDiagnostics{NETSESSION_STEP_LOGIN, 0, reason, 0};
  return reason == kReasonOverMax ? EVENT_LOGIN_BUSY : EVENT_LOGIN_DENIED;
}

uint32_t StepLoginWait(NetSession* session, StepClock& clock) {
  if (clock.Passed(session->deadline)) {
    RecordTimeout(session, NETSESSION_STEP_LOGIN);
    return EndConnection(session, EVENT_TIMEOUT);
  }
  const int32_t received = ReceiveMessage(session);
  if (received == RECV_ERROR) return EndConnection(session, EVENT_DISCONNECTED);
  if (received != RECV_CTRL) return EVENT_NONE;
  if (static_cast<uint32_t>(session->messageLength) < kCtrlHeaderLength) return EVENT_NONE;
  switch (wire::Get32(session->rxBuffer + kOffCommand)) {
    case kCmdLoginOk:
      ExposeMessage(session);
      return LoginAccepted(session);
    case kCmdLoginFailed:
      ExposeMessage(session);
      return LoginRefused(session);
    default:
      return EVENT_NONE;
  }
}

// Inlined with the receive path, for the reason protocol/framing.h gives.
NETSESSION_RECEIVE_PATH uint32_t StepOnline(NetSession* session) {
  const int32_t received = ReceiveMessage(session);
  switch (received) {
    case RECV_ERROR:
      return EndConnection(session, EVENT_DISCONNECTED);
    case RECV_CTRL:
    case RECV_VIDE:
    case RECV_AUDI: {
      const uint32_t event = DecodeMessage(session, received);
      if (event != EVENT_NONE) ExposeMessage(session);
      return event;
    }
    default:
      return EVENT_NONE;
  }
}

uint32_t StepLoginFailed(NetSession* session, StepClock& clock) {
  session->Close(session);
  session->state = STATE_RETRY_WAIT;
  session->deadline = clock.TimerFromNow();
  return EVENT_NONE;
}

uint32_t StepRetryWait(NetSession* session, StepClock& clock) {
  if (clock.Passed(session->deadline)) session->state = STATE_CONNECT;
  return EVENT_NONE;
}

NETSESSION_RECEIVE_PATH uint32_t Step(NetSession* session, StepClock& clock) {
  switch (session->state) {
    case STATE_CONNECT:
      return StepConnect(session, clock);
    case STATE_CONNECTING:
      return StepConnecting(session, clock);
    case STATE_CONNECTED:
      return StepConnected(session, clock);
    case STATE_LOGIN_WAIT:
      return StepLoginWait(session, clock);
    case STATE_ONLINE:
      return StepOnline(session);
    case STATE_LOGIN_FAILED:
      return StepLoginFailed(session, clock);
    case STATE_RETRY_WAIT:
      return StepRetryWait(session, clock);
    default:
      // Only a record written from outside holds any other state.
      return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_NONE, 0);
  }
}

// SendKeepAlive's result when one was due, else 0.
int32_t SendDueKeepAlive(NetSession* session, StepClock& clock) {
  if (session->state != STATE_ONLINE || session->nextKeepAlive >= clock.Now()) return 0;
  // Moved first, so a keep-alive that finds no free buffer is skipped for one interval.
  session->nextKeepAlive = clock.TimerFromNow();
  return SendKeepAlive(session);
}

bool FlushFailed(NetSession* session) {
  // Most calls find nothing queued: they need not call into the queue at all.
  if (QueuedPacketCount(session) == 0) return false;
  const int32_t socket = LoadSocket(session);
  if (socket < 0) return false;
  return session->sendQueue.Flush(&session->sendQueue, socket) < 0;
}

}  // namespace

uint32_t Process(NetSession* session) {
  if (session == nullptr) return 0xFFFFFFFFu;
  StepClock clock;
  const int32_t keptAlive = SendDueKeepAlive(session, clock);
  if (keptAlive < 0) {
    return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_SEND, RequestError(keptAlive));
  }
  if (FlushFailed(session)) {
    return Fail(session, EVENT_DISCONNECTED, NETSESSION_STEP_SEND, platform::LastError());
  }
  return Step(session, clock);
}

}  // namespace netsession
